// Real MP3 data for tests without an encoder: MPEG-2 Layer III frames (24 kHz, 48 kbit/s, mono,
// 144 bytes, 24 ms each) whose side information is all zero, which decoders play as silence.
export const FRAME_MS = 24;

export function silentMp3(ms) {
  const frames = Math.max(1, Math.ceil(ms / FRAME_MS));
  const bytes = new Uint8Array(frames * 144);
  for (let i = 0; i < frames; i++) bytes.set([0xff, 0xf3, 0x64, 0xc0], i * 144);
  return bytes;
}

export function silentMp3Base64(ms) {
  return Buffer.from(silentMp3(ms)).toString('base64');
}
