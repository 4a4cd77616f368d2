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
