// The account's reminders and their categories. Test hooks under
// /__control/users/NAME/tasks replace or read them.
import { randomBytes } from 'node:crypto';

import { Answer, HttpError } from './http.mjs';

const DATE = /^\d{4}-\d{2}-\d{2}$/;
const TIME = /^([01]\d|2[0-3]):[0-5]\d$/;
const MAX_TEXT = 500;
const MAX_NAME = 40;

function newId() {
  return randomBytes(6).toString('hex');
}

function optional(value, pattern, name) {
  if (value === undefined || value === null || value === '') return null;
  if (typeof value !== 'string' || !pattern.test(value)) throw new HttpError(422, `${name} is not valid`);
  return value;
}

function trimmed(value, max, name) {
  const text = typeof value === 'string' ? value.trim() : '';
  if (!text) throw new HttpError(422, `${name} is required`);
  if (text.length > max) throw new HttpError(422, `${name} is too long`);
  return text;
}

// initial: a function of the current time giving a new account's
// { categories, tasks }; none by default.
export function createTasks({ now = () => Date.now(), initial } = {}) {
  const lists = new Map(); // user id → { categories, tasks }

  function listOf(user) {
    if (!lists.has(user.id)) {
      lists.set(user.id, { categories: [], tasks: [] });
      if (initial) seed(user, initial(new Date(now())));
    }
    return lists.get(user.id);
  }

  function taskOf(list, id) {
    const task = list.tasks.find((t) => t.id === id);
    if (!task) throw new HttpError(404, 'No such task');
    return task;
  }

  function category(list, value) {
    if (value === undefined || value === null || value === '') return null;
    const found = list.categories.find((c) => c.id === String(value));
    if (!found) throw new HttpError(422, 'No such category');
    return found.id;
  }

  function schedule(body) {
    const date = optional(body.date, DATE, 'date');
    const time = optional(body.time, TIME, 'time');
    if (time && !date) throw new HttpError(422, 'A timed reminder needs a date');
    return { date, time };
  }

  // A seeded record takes what it is given; the service fills what is missing.
  function seedTask(task) {
    return {
      id: String(task.id ?? newId()),
      text: String(task.text ?? ''),
      category: task.category ?? null,
      date: task.date ?? null,
      time: task.time ?? null,
      tz: task.tz ?? '',
      due_utc: task.due_utc ?? null,
      done: !!task.done,
      created_at: task.created_at ?? Math.floor(now() / 1000),
    };
  }

  function seed(user, { categories = [], tasks = [] } = {}) {
    const list = lists.get(user.id) ?? { categories: [], tasks: [] };
    lists.set(user.id, list);
    list.categories = categories.map((c) => ({ ...c, id: String(c.id ?? newId()), name: String(c.name ?? '') }));
    list.tasks = tasks.map(seedTask);
  }

  function addRoutes(router) {
    router.get('/api/me/tasks', ({ user }) => {
      const list = listOf(user);
      return { categories: list.categories, tasks: list.tasks };
    });

    router.post('/api/me/tasks', ({ user, body = {} }) => {
      const list = listOf(user);
      const task = {
        id: newId(),
        text: trimmed(body.text, MAX_TEXT, 'text'),
        category: category(list, body.category),
        ...schedule(body),
        tz: '',
        due_utc: null,
        done: false,
        created_at: Math.floor(now() / 1000),
      };
      list.tasks.push(task);
      return new Answer(201, task);
    });

    router.patch('/api/me/tasks/:id', ({ user, params, body = {} }) => {
      const task = taskOf(listOf(user), params.id);
      if ('done' in body) {
        if (typeof body.done !== 'boolean') throw new HttpError(422, 'done must be true or false');
        task.done = body.done;
      } else if ('date' in body || 'time' in body) {
        Object.assign(task, schedule(body), { due_utc: null });
      } else {
        throw new HttpError(422, 'Nothing to change');
      }
      return task;
    });

    router.delete('/api/me/tasks/:id', ({ user, params }) => {
      const list = listOf(user);
      taskOf(list, params.id);
      list.tasks = list.tasks.filter((t) => t.id !== params.id);
      return { ok: true };
    });

    router.post('/api/me/categories', ({ user, body = {} }) => {
      const found = { id: newId(), name: trimmed(body.name, MAX_NAME, 'name') };
      listOf(user).categories.push(found);
      return new Answer(201, found);
    });

    // Its reminders stay, without a category.
    router.delete('/api/me/categories/:id', ({ user, params }) => {
      const list = listOf(user);
      if (!list.categories.some((c) => c.id === params.id)) throw new HttpError(404, 'No such category');
      list.categories = list.categories.filter((c) => c.id !== params.id);
      for (const task of list.tasks) if (task.category === params.id) task.category = null;
      return { ok: true };
    });
  }

  // userNamed: name → user, or throws 404.
  function addControlRoutes(router, { userNamed }) {
    const open = { public: true };
    router.put('/__control/users/:name/tasks', ({ params, body = {} }) => {
      const user = userNamed(params.name);
      seed(user, body);
      return listOf(user);
    }, open);
    router.get('/__control/users/:name/tasks', ({ params }) => listOf(userNamed(params.name)), open);
  }

  return { addRoutes, addControlRoutes, reset: () => lists.clear() };
}
