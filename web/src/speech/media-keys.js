// The system's media keys and what it shows of the book being read.
export function wireMediaKeys(narrator) {
  const session = navigator.mediaSession;
  if (!session?.setActionHandler) return;
  const handlers = {
    play: () => {
      if (narrator.state === 'paused') narrator.resume();
      else if (narrator.state === 'idle') narrator.play();
    },
    pause: () => narrator.pause(),
    stop: () => narrator.stop(),
    previoustrack: () => narrator.skip(-1),
    nexttrack: () => narrator.skip(1),
  };
  for (const [action, handler] of Object.entries(handlers)) {
    try {
      session.setActionHandler(action, handler);
    } catch {
      // An engine without this action: the others still work.
    }
  }
}

export function showMediaState(state) {
  const playing = state === 'playing' || state === 'loading';
  if (navigator.mediaSession)
    navigator.mediaSession.playbackState = playing
      ? 'playing'
      : state === 'paused'
        ? 'paused'
        : 'none';
}

export function showMediaMetadata({ title, author, chapterTitle }) {
  if (!navigator.mediaSession || typeof MediaMetadata !== 'function') return;
  try {
    navigator.mediaSession.metadata = new MediaMetadata({
      title: title || 'Parchway',
      artist: author || '',
      album: chapterTitle || '',
    });
  } catch {
    // Metadata is a nicety; reading goes on without it.
  }
}
