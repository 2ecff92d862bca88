// The page's client line: the browser version and user agent under which the host's speech
// client introduces itself to the online voices. The service refuses versions it considers
// stale, so whoever publishes the page renews them here, and every host that opens the next page
// uses them (the host's built-in values are used only when a page has no such line).
//
// Given as "<edge version>|<user agent>" by --speech-client or PARCHWAY_SPEECH_CLIENT; the host
// checks the same rule and ignores a line that breaks it, so a bad value fails the build instead.

const VERSION = /^\d{1,5}(\.\d{1,5}){3}$/;
const MAX_USER_AGENT = 512;

// Whether every `product` ("Edg/", "Chrome/") standing as a product of its own in the user agent
// carries the major version, and, when required, that there is one.
function productsMatch(agent, product, major, required) {
  let seen = false;
  for (let at = agent.indexOf(product); at >= 0; at = agent.indexOf(product, at + 1)) {
    if (at > 0 && agent[at - 1] !== ' ' && agent[at - 1] !== ')') continue;
    seen = true;
    if (!agent.startsWith(`${major}.`, at + product.length)) return false;
  }
  return seen || !required;
}

// The line for the page's first script, or '' when no value is given. Throws on a value the host
// would not take.
export function speechClientLine(value) {
  const text = String(value ?? '').trim();
  if (!text) return '';
  const bar = text.indexOf('|');
  if (bar < 0) throw new Error('the speech client needs "<edge version>|<user agent>"');
  const version = text.slice(0, bar);
  const agent = text.slice(bar + 1);
  if (!VERSION.test(version))
    throw new Error(`the speech client's version "${version}" is not four dot-separated numbers`);
  if (!agent || agent.length > MAX_USER_AGENT)
    throw new Error(
      `the speech client's user agent is empty or longer than ${MAX_USER_AGENT} characters`,
    );
  if (!/^[\x20-\x7e]+$/.test(agent) || /['"\\|]/.test(agent)) {
    throw new Error(
      "the speech client's user agent must be printable ASCII without quotes, backslash or '|'",
    );
  }
  if (agent !== agent.trim())
    throw new Error("the speech client's user agent starts or ends with a space");
  const major = version.split('.')[0];
  if (
    !productsMatch(agent, 'Edg/', major, true) ||
    !productsMatch(agent, 'Chrome/', major, false)
  ) {
    throw new Error(
      `the speech client's user agent does not name Edge (and Chrome) ${major}, the version's major number`,
    );
  }
  return `const SPEECH_CLIENT = '${version}|${agent}';`;
}
