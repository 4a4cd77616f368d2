// Reads a WAV stream as it arrives: the format from the header, then the
// sample bytes. A synthesiser writing to a pipe cannot know the length in
// advance and declares a huge one, so the data runs to the end of the
// stream or to the declared size, whichever comes first.

const HEADER_LIMIT = 64 * 1024;

// push(bytes) → { format?, samples? } once the header is known:
//   format  { sampleRate, channels, bitsPerSample } the first time only;
//   samples the sample bytes of this push (may be empty).
// Throws when the stream is not 16-bit mono PCM WAV.
export function createWavReader() {
  let head = Buffer.alloc(0);
  let format = null;
  let left = 0; // data bytes still to come, by the declared size

  function parseHeader() {
    if (head.length < 12) return null;
    if (head.toString('ascii', 0, 4) !== 'RIFF' || head.toString('ascii', 8, 12) !== 'WAVE') throw new Error('not a WAV stream');
    let fmt = null;
    let at = 12;
    while (at + 8 <= head.length) {
      const id = head.toString('ascii', at, at + 4);
      const size = head.readUInt32LE(at + 4);
      const body = at + 8;
      if (id === 'data') {
        if (!fmt) throw new Error('WAV data before its format');
        return { fmt, dataAt: body, dataSize: size };
      }
      if (body + size > head.length) return null;
      if (id === 'fmt ') {
        if (size < 16) throw new Error('WAV format chunk too short');
        fmt = {
          tag: head.readUInt16LE(body),
          channels: head.readUInt16LE(body + 2),
          sampleRate: head.readUInt32LE(body + 4),
          bitsPerSample: head.readUInt16LE(body + 14),
        };
        // 0xFFFE (extensible) carries the real tag in its sub-format.
        if (fmt.tag === 0xfffe && size >= 26) fmt.tag = head.readUInt16LE(body + 24);
      }
      at = body + size + (size & 1);
    }
    return null;
  }

  return function push(bytes) {
    if (format) {
      const samples = bytes.subarray(0, Math.min(bytes.length, left));
      left -= samples.length;
      return { samples };
    }
    head = Buffer.concat([head, bytes]);
    const found = parseHeader();
    if (!found) {
      if (head.length > HEADER_LIMIT) throw new Error('WAV header too long');
      return {};
    }
    const { fmt, dataAt, dataSize } = found;
    if (fmt.tag !== 1 || fmt.bitsPerSample !== 16 || fmt.channels !== 1 || !fmt.sampleRate) {
      throw new Error(`WAV is not 16-bit mono PCM (format ${fmt.tag}, ${fmt.bitsPerSample} bits, ${fmt.channels} channels)`);
    }
    format = { sampleRate: fmt.sampleRate, channels: 1, bitsPerSample: 16 };
    const rest = head.subarray(dataAt);
    head = null;
    const samples = rest.subarray(0, Math.min(rest.length, dataSize));
    left = dataSize - samples.length;
    return { format, samples };
  };
}
