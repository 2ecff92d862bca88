// Bundled after the page for the test that runs it in the real host window: imports a short
// book, reads it aloud through the host's `speak` (answered there by the local fake speech
// service), watches the word highlight, and reports what happened through the test's bridge
// operations `report` and `done`.
import { waiter } from './driver-kit.js';

export const PARAGRAPH = 'The quiet river ran past the mill. The miller watched it go by.';
const BOOK = `Title: River Notes\nAuthor: Sam Reed\n\nCHAPTER I\n\n${PARAGRAPH}\n`;
const BOUND_MS = 60000;

const until = waiter(BOUND_MS);

const seen = { words: [], pieces: [], highlighted: 0, gaps: [] };

async function drive() {
  const { words, pieces } = seen;
  document.addEventListener('parchway-speech', (event) => {
    const detail = event.detail;
    if (detail.type === 'piece') pieces.push(detail.text);
    if (detail.type === 'piece')
      seen.durations = [...(seen.durations || []), Math.round(detail.duration)];
    if (detail.type === 'gap') seen.gaps.push(detail.ms);
    if (detail.type !== 'word') return;
    words.push(detail.word);
    // The word must be what the frame actually shows as highlighted at this moment.
    const frame = document.querySelector('.page-frame');
    const shown = frame?.contentWindow?.CSS?.highlights?.get('pw-word');
    if (shown && [...shown][0]?.toString() === detail.word) seen.highlighted++;
  });
  await until(() => document.body.dataset.ready === 'true', 'the page');
  // The voice catalogue reaches the page through the same bridge, English voices first.
  const listed = await window.parchway.call('list_voices');
  seen.voiceCount = Array.isArray(listed.voices) ? listed.voices.length : -1;
  seen.firstLocale = listed.voices?.[0]?.locale ?? '';
  seen.voiceError = listed.error ?? '';
  // A sentence holding half of a surrogate pair, as the engine's JSON writes it, is answered
  // with the failure record rather than rejected.
  try {
    const broken = await window.parchway.call('speak', 'Half \uD83D of a pair', null, 1);
    seen.loneSurrogate = {
      resolved: true,
      error: broken?.error ?? null,
      audio: broken?.audio ?? null,
    };
  } catch (error) {
    seen.loneSurrogate = { resolved: false, error: String(error?.message || error) };
  }
  const input = document.getElementById('import-file');
  const transfer = new DataTransfer();
  transfer.items.add(new File([BOOK], 'river.txt', { type: 'text/plain' }));
  input.files = transfer.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  (await until(() => document.querySelector('.book-open'), 'the imported book')).click();
  await until(
    () => document.querySelector('.page-text')?.textContent.startsWith('Page 1'),
    'the open book',
  );
  document.querySelector('.speech-play').click();
  await until(() => document.body.dataset.speech === 'playing', 'reading to start');
  await until(
    () =>
      document.body.dataset.speech === 'idle' || !document.querySelector('.speech-banner').hidden,
    'the end of the book',
  );
  const banner = document.querySelector('.speech-banner');
  return {
    ...seen,
    banner: banner.hidden ? '' : banner.textContent,
    place: document.querySelector('#reader').dataset.place,
  };
}

async function audioClock() {
  try {
    const context = new AudioContext();
    await Promise.race([context.resume(), new Promise((r) => setTimeout(r, 1000))]);
    const before = context.currentTime;
    await new Promise((r) => setTimeout(r, 1000));
    return {
      state: context.state,
      advanced: context.currentTime - before,
      rate: context.sampleRate,
    };
  } catch (error) {
    return { error: String(error) };
  }
}

if (window.parchway?.call) {
  drive()
    .then(
      (result) => ({ ok: true, ...result }),
      (error) => ({
        ok: false,
        error: String(error?.message || error),
        ...seen,
        state: document.body.dataset.speech,
        banner: document.querySelector('.speech-banner')?.textContent,
      }),
    )
    .then(async (result) => (result.ok ? result : { ...result, clock: await audioClock() }))
    .then(async (result) => {
      await window.parchway.call('report', { expected: PARAGRAPH, ...result });
      await window.parchway.call('done');
    });
}
