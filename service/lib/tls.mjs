// The service's certificate: a fresh self-signed one for the loopback address
// at every start, so nothing secret is ever kept on disk.
import selfsigned from 'selfsigned';

const DAY_MS = 24 * 60 * 60 * 1000;

// { key, cert } as PEM texts, for 127.0.0.1 and localhost.
export async function makeCertificate() {
  const now = Date.now();
  const pems = await selfsigned.generate([{ name: 'commonName', value: '127.0.0.1' }], {
    keyType: 'ec',
    curve: 'P-256',
    algorithm: 'sha256',
    // A little slack before now, for clocks that disagree by a few minutes.
    notBeforeDate: new Date(now - DAY_MS),
    notAfterDate: new Date(now + 30 * DAY_MS),
    extensions: [
      { name: 'basicConstraints', cA: false, critical: true },
      { name: 'keyUsage', digitalSignature: true, critical: true },
      { name: 'extKeyUsage', serverAuth: true },
      { name: 'subjectAltName', altNames: [{ type: 7, ip: '127.0.0.1' }, { type: 2, value: 'localhost' }] },
    ],
  });
  return { key: pems.private, cert: pems.cert };
}

