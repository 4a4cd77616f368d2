// Parts a test file starts side by side (a browser, the local service, a
// PulseAudio server): `keep` gets every part that did start, so that it can
// be stopped, before the first failure is thrown.
export async function startTogether(starts, keep) {
  const settled = await Promise.allSettled(starts);
  keep(settled.map((part) => part.value));
  const failed = settled.find((part) => part.status === 'rejected');
  if (failed) throw failed.reason;
}
