// The page's side of the host bridge. In the Parchway window the host provides
// window.parchway.call(name, ...args), which returns a Promise of the JSON result.
export function hostBridge() {
  const host = globalThis.parchway;
  return host && typeof host.call === 'function' ? host : null;
}

export async function ping() {
  const host = hostBridge();
  if (!host) return false;
  try {
    const result = await host.call('ping');
    return result?.ok === true;
  } catch {
    return false;
  }
}
