// Which pages may call the service: the program's own pages and the test
// harness's pages on loopback. Anything else is refused outright.

const PROGRAM_ORIGIN = 'tembrolin://app';
const HARNESS_ORIGIN = /^http:\/\/127\.0\.0\.1:([0-9]{1,5})$/;

export function isAllowedOrigin(origin) {
  if (origin === PROGRAM_ORIGIN) return true;
  const m = HARNESS_ORIGIN.exec(origin || '');
  return !!m && Number(m[1]) >= 1 && Number(m[1]) <= 65535 && !m[1].startsWith('0');
}

const ALLOW_METHODS = 'GET, HEAD, POST, PUT, PATCH, DELETE';
const ALLOW_HEADERS = 'Authorization, Content-Type';

// Headers that let an allowed page read the answer (none for callers
// without an Origin, such as tools and tests).
export function corsHeaders(origin) {
  if (!origin) return {};
  return { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' };
}

export function preflightHeaders(origin) {
  return {
    ...corsHeaders(origin),
    'Access-Control-Allow-Methods': ALLOW_METHODS,
    'Access-Control-Allow-Headers': ALLOW_HEADERS,
    'Access-Control-Max-Age': '600',
  };
}
