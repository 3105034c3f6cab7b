// The time texts the gateway accepts, read in the page as well: absolute
// ("15.03.2024 10:37", "2024-03-15 10:37:05") and relative ("T-1.T.T 00:00").
// The page needs the moment a text stands for to label the time axis of a
// trend; the gateway still reads the text itself.

const pad2 = n => String(n).padStart(2, "0");

export function formatTime(date, seconds = true) {
  const text = `${pad2(date.getDate())}.${pad2(date.getMonth() + 1)}.${date.getFullYear()} ` +
               `${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
  return seconds ? text + ":" + pad2(date.getSeconds()) : text;
}

function validDate(year, month, day, hour = 0, minute = 0, second = 0) {
  const date = new Date(year, month - 1, day, hour, minute, second);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  if (hour > 23 || minute > 59 || second > 59) return null;
  return date;
}

function absolute(text) {
  let m = /^(\d{1,2})\.(\d{1,2})\.(\d{4})(?: (\d{1,2}):(\d{2})(?::(\d{2}))?)?$/.exec(text);
  if (m) return validDate(+m[3], +m[2], +m[1], +(m[4] || 0), +(m[5] || 0), +(m[6] || 0));
  m = /^(\d{4})-(\d{2})-(\d{2})(?: (\d{2}):(\d{2})(?::(\d{2}))?)?$/.exec(text);
  if (m) return validDate(+m[1], +m[2], +m[3], +(m[4] || 0), +(m[5] || 0), +(m[6] || 0));
  return null;
}

// One relative field: [value, steps back], or null.
function field(text, current, low, high, maxBack) {
  if (text.startsWith("T")) {
    if (text.length <= 2 && text !== "T-") return [current, 0];
    const back = /^T-(\d+)$/.exec(text);
    if (!back || +back[1] < 1 || +back[1] > maxBack) return null;
    return [current, +back[1]];
  }
  if (!/^\d+$/.test(text) || +text < low || +text > high) return null;
  return [+text, 0];
}

function lastDay(year, month) { return new Date(year, month, 0).getDate(); }

function relative(text, now) {
  const m = /^([^.]+)\.([^.]+)\.(\S+)  ?([^:]+):(\S+)$/.exec(text);
  if (!m) return null;
  const day = field(m[1], now.getDate(), 1, 31, 30);
  const month = field(m[2], now.getMonth() + 1, 1, 12, 11);
  const year = field(m[3], now.getFullYear(), 1970, 2100, 100);
  const hour = field(m[4], now.getHours(), 0, 23, 23);
  const minute = field(m[5], now.getMinutes(), 0, 59, 59);
  if (!day || !month || !year || !hour || !minute) return null;
  let date = new Date(year[0], month[0] - 1, Math.min(day[0], lastDay(year[0], month[0])), hour[0], minute[0]);
  date.setDate(date.getDate() - day[1]);
  const moveMonths = count => {
    const target = new Date(date.getFullYear(), date.getMonth() - count, 1, date.getHours(), date.getMinutes());
    target.setDate(Math.min(date.getDate(), lastDay(target.getFullYear(), target.getMonth() + 1)));
    date = target;
  };
  moveMonths(month[1]);
  moveMonths(12 * year[1]);
  date = new Date(date.getTime() - hour[1] * 3600e3 - minute[1] * 60e3);
  return date;
}

// The moment a time text stands for, or null when the gateway would refuse it.
export function readTimeText(text, now = new Date()) {
  const trimmed = String(text);
  if (!trimmed) return null;
  return absolute(trimmed) || relative(trimmed, now);
}
