// A stand-in for the host's script bridge, installed into the page before its scripts run:
// window.parchway.call(name, ...args) answers ping, list_voices, speak and open_link like the
// host does, with real (silent) MP3 audio and one word mark per word, and records every call.
// open_link answers from `links` in turn ({} handed on, { error } not, 'reject' a refused
// call), then {} once they are used up.
//
// Passed to page.addInitScript, so it must not use anything from its module scope.
export function installFakeBridge(config) {
  const {
    wordMs = 200,
    leadMs = 20,
    tailMs = 40,
    delayMs = 120,
    jitterMs = 0,
    perWordMs = 0,
    failures = [],
    voices = null,
    voiceError = null,
    links = [],
  } = config || {};
  const linkAnswers = [...links];
  // How long a speak call takes: a fixed part, a part per word (longer sentences take longer to
  // synthesise) and some spread, as the online service answers.
  const delayFor = (args) =>
    delayMs + perWordMs * String(args[0]).split(/\s+/).length + Math.random() * jitterMs;
  const calls = [];
  const events = [];
  const failed = failures.map((failure) => ({ ...failure, left: failure.times ?? 1 }));
  const voiceFailures = { left: voiceError ? 1 : 0 };
  const frame = () => {
    const bytes = new Uint8Array(144);
    bytes.set([0xff, 0xf3, 0x64, 0xc0]);
    return bytes;
  };
  const mp3Base64 = (ms) => {
    const frames = Math.max(1, Math.ceil(ms / 24));
    let binary = '';
    const one = String.fromCharCode(...frame());
    for (let i = 0; i < frames; i++) binary += one;
    return btoa(binary);
  };
  const speak = (text, voice, rate) => {
    const words = String(text).split(/\s+/).filter(Boolean);
    const pace = Number(rate) > 0 ? Number(rate) : 1;
    const step = wordMs / pace;
    const marks = words.map((word, i) => ({
      t: Math.floor(leadMs + i * step),
      d: Math.floor(step * 0.8),
      w: word.replace(/^[“"‘(]+|[.,;:!?”"’)]+$/gu, ''),
    }));
    return { audio: mp3Base64(leadMs + words.length * step + tailMs), marks };
  };
  const answer = (name, args) => {
    if (name === 'ping') return { ok: true };
    if (name === 'list_voices') {
      if (voiceFailures.left > 0) {
        voiceFailures.left--;
        return { error: voiceError, voices: [] };
      }
      return {
        voices: voices || [
          { short: 'en-US-AvaNeural', name: 'Ava', locale: 'en-US', gender: 'Female' },
          { short: 'en-US-AndrewNeural', name: 'Andrew', locale: 'en-US', gender: 'Male' },
          { short: 'en-GB-SoniaNeural', name: 'Sonia', locale: 'en-GB', gender: 'Female' },
          { short: 'fr-FR-DeniseNeural', name: 'Denise', locale: 'fr-FR', gender: 'Female' },
        ],
      };
    }
    if (name === 'speak') {
      const failure = failed.find((f) => f.left > 0 && String(args[0]).includes(f.match));
      if (failure) {
        failure.left--;
        return { error: failure.error, audio: '', marks: [] };
      }
      return speak(...args);
    }
    if (name === 'open_link') {
      const next = linkAnswers.length ? linkAnswers.shift() : {};
      if (next === 'reject') throw new Error('the window refused the call');
      return next;
    }
    throw new Error(`unknown operation ${name}`);
  };
  window.parchway = {
    call(name, ...args) {
      const call = { name, args, startedAt: performance.now(), endedAt: null };
      calls.push(call);
      return new Promise((resolve, reject) =>
        setTimeout(
          () => {
            call.endedAt = performance.now();
            try {
              resolve(JSON.parse(JSON.stringify(answer(name, args))));
            } catch (error) {
              reject(error);
            }
          },
          name === 'speak' ? delayFor(args) : 5,
        ),
      );
    },
  };
  window.__fake = { calls, events };
  document.addEventListener('parchway-speech', (event) =>
    events.push({ ...event.detail, at: performance.now() }),
  );
}
