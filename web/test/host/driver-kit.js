// What every driver bundled after the page needs: a bounded wait for the page to reach a state,
// polled, since the real window gives a driver no events to wait on.

// A wait that gives up after `boundMs`, naming what it waited for.
export function waiter(boundMs) {
  return function until(test, label) {
    const started = performance.now();
    return new Promise((resolve, reject) => {
      const poll = () => {
        let value;
        try {
          value = test();
        } catch (error) {
          reject(error);
          return;
        }
        if (value) resolve(value);
        else if (performance.now() - started > boundMs)
          reject(new Error(`timed out waiting for ${label}`));
        else setTimeout(poll, 50);
      };
      poll();
    });
  };
}

// Every script error and unhandled rejection of the page from now on, as texts.
export function pageErrors() {
  const errors = [];
  window.addEventListener('error', (event) => errors.push(String(event.message)));
  window.addEventListener('unhandledrejection', (event) =>
    errors.push(String(event.reason?.message || event.reason)),
  );
  return errors;
}
