// Approval cards the service is waiting on. A card stays pending until its
// result is sent, and every pending card goes again to a socket that opens,
// as the service does after a reconnect.
import { HttpError } from './http.mjs';

function bad(message) {
  return new HttpError(400, message);
}

function object(value, what) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw bad(`${what} must be an object`);
  return value;
}

export function createApprovals() {
  const pending = new Map();
  return {
    // { id, title?, fields?, expires_at? } → the "approval_card" frame.
    card(body) {
      const { type, ...rest } = object(body, 'the card');
      if (typeof rest.id !== 'string' || !rest.id) throw bad('id must be a non-empty text');
      const frame = { type: 'approval_card', ...rest };
      pending.set(rest.id, frame);
      return frame;
    },
    // { id, status, result?, error?, action?, url? } → the "approval_result" frame.
    result(body) {
      const { type, ...rest } = object(body, 'the result');
      if (typeof rest.id !== 'string' || !rest.id) throw bad('id must be a non-empty text');
      if (typeof rest.status !== 'string') throw bad('status must be a text');
      pending.delete(rest.id);
      return { type: 'approval_result', ...rest };
    },
    pending: () => [...pending.values()],
    clear() {
      pending.clear();
    },
  };
}
