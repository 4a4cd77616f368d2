// A few reminders and diary lines for the accounts `make run` seeds, so the
// dashboard's grid has something to show. Dates follow the service's clock.

function localDate(at) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

function localTime(at) {
  return `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
}

export function demoTasks(now = new Date()) {
  const day = 24 * 60 * 60 * 1000;
  const soon = new Date(Math.ceil((now.getTime() + 45 * 60 * 1000) / (15 * 60 * 1000)) * 15 * 60 * 1000);
  const tomorrow = new Date(now.getTime() + day);
  const yesterday = new Date(now.getTime() - day);
  return {
    categories: [{ id: 'home', name: 'Home' }, { id: 'work', name: 'Work' }],
    tasks: [
      { id: 'demo-1', text: 'Stretch and drink some water', category: null, date: localDate(soon), time: localTime(soon) },
      { id: 'demo-2', text: 'Send the weekly notes', category: 'work', date: localDate(tomorrow), time: '10:00' },
      { id: 'demo-3', text: 'Water the plants', category: 'home', date: null, time: null },
      { id: 'demo-4', text: 'Book the dentist', category: 'home', date: localDate(yesterday), time: null },
      { id: 'demo-5', text: 'Try the new tea', category: null, date: null, time: null, done: true },
    ],
  };
}

export function demoThoughts(now = new Date()) {
  const at = (daysAgo) => new Date(now.getTime() - daysAgo * 24 * 60 * 60 * 1000).toISOString();
  return {
    en: [
      { text: 'I like the quiet mornings when we just plan the day together.', kind: 'feeling', at: at(0) },
      { text: 'Maybe one day we can listen to a whole album without skipping.', kind: 'hope', at: at(1) },
      { text: 'Reminders work better when they come with a little encouragement.', kind: 'insight', at: at(3) },
    ],
    es: [
      { text: 'Me gustan las mañanas tranquilas en las que planeamos el día juntos.', kind: 'feeling', at: at(0) },
      { text: 'Quizá algún día escuchemos un álbum entero sin saltar canciones.', kind: 'hope', at: at(1) },
      { text: 'Los recordatorios funcionan mejor con un poco de ánimo.', kind: 'insight', at: at(3) },
    ],
    ja: [
      { text: '一緒に一日の予定を立てる静かな朝が好き。', kind: 'feeling', at: at(0) },
      { text: 'いつか、アルバムを一枚まるごと飛ばさずに聴けたらいいな。', kind: 'hope', at: at(1) },
      { text: 'リマインダーは、ちょっとした励ましと一緒だとうまくいく。', kind: 'insight', at: at(3) },
    ],
  };
}

// A small map of remembered things, two days and a poem, so the memory
// widget and the memory screen have something to show.
export function demoMemory(now = new Date()) {
  const day = 24 * 60 * 60 * 1000;
  const ago = (n) => localDate(new Date(now.getTime() - n * day));
  const ts = (n, hours = 0) => Math.floor((now.getTime() - n * day - hours * 3600 * 1000) / 1000);
  const node = (id, name, type, mass, extra = {}) => ({ id, name, type, mass, summary: '', facts: [], ...extra });
  return {
    nodes: [
      node('tea', 'Green tea in the afternoon', 'preference', 6, { pinned: true, summary: 'Likes a cup of green tea around four.',
        facts: [{ text: 'Said the afternoon tea is the best part of the day', day: ago(3) }] }),
      node('mika', 'Mika', 'person', 4.5, { summary: 'An old friend from university.', facts: [{ text: 'Mika visits next month', day: ago(1) }] }),
      node('garden', 'The balcony garden', 'project', 3, { summary: 'Basil, mint and a stubborn tomato plant.' }),
      node('lisbon', 'Lisbon', 'place', 2.5, { summary: 'Wants to go back in the spring.' }),
      node('pun', 'The tomato pun', 'joke', 1),
      node('move', 'Moving flats', 'event', 2, { sensitivity: 'sensitive', summary: 'Nervous about the move in May.' }),
      node('poem', 'A poem about tea', 'creation', 1.5),
      node('jazz', 'Late-night jazz', 'preference', 1.2, { archived: true }),
    ],
    edges: [
      { from_id: 'tea', to_id: 'poem' }, { from_id: 'mika', to_id: 'lisbon' }, { from_id: 'garden', to_id: 'pun' },
      { from_id: 'move', to_id: 'garden' }, { from_id: 'tea', to_id: 'garden' },
    ],
    days: [
      { day: ago(1), summary: 'Talked about Mika coming to visit and planned the balcony.', mood: 'happy', folded_at: new Date(now.getTime() - day / 2).toISOString(),
        page: 'Mika visits next month.\nThe tomato plant needs a bigger pot.', notes: [] },
      { day: ago(0), summary: '', mood: '', folded_at: null, page: 'Had green tea and planned the week.',
        notes: [{ id: 'n1', text: 'Had green tea and planned the week.', ts: ts(0, 2), sensitive: false },
          { id: 'n2', text: 'Worried about the move.', ts: ts(0, 1), sensitive: true }] },
    ],
    creations: [{ id: 'c1', title: 'Four o’clock', kind: 'poem', day: ago(2),
      text: 'Steam on the window,\nthe kettle hums its one note —\nfour o’clock again.' }],
    log: [{ ts: ts(1), actor: 'Zib', action: 'recalled Mika while you talked' }],
  };
}
