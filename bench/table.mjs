// Reads what bench/run.sh gathered in the folder given and prints one Markdown table.
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
const read = (name) => (existsSync(join(dir, name)) ? readFileSync(join(dir, name), 'utf8') : '');
const reports = (text) => text.split('\n').filter((l) => l.startsWith('REPORT ')).map((l) => JSON.parse(l.slice(7)));
const median = (values) => {
  const list = values.filter((v) => typeof v === 'number' && Number.isFinite(v)).sort((a, b) => a - b);
  return list.length ? list[Math.floor(list.length / 2)] : undefined;
};

// Google Benchmark: the median of the repetitions, in microseconds of real time.
const micro = {};
const microCounter = {};
const microText = read('micro.json');
if (microText) {
  for (const b of JSON.parse(microText).benchmarks) {
    if (b.aggregate_name !== 'median') continue;
    const scale = { ns: 1e-3, us: 1, ms: 1e3, s: 1e6 }[b.time_unit];
    micro[b.run_name.replace(/\/real_time$/, '')] = b.real_time * scale;
    if (b.cpu_us_per_char !== undefined) microCounter[b.run_name] = b.cpu_us_per_char;
  }
}

const startup = Object.fromEntries(reports(read('startup.txt')).map((r) => [r.figure, r]));
const bridge = reports(read('bridge.txt'));
const pick = (figure, bare, key) => median(bridge.filter((r) => r.figure === figure && !!r.bare === bare).map((r) => r[key]));
// The program against its floor round by round (bench/run.sh runs them in turn): the ratio of the
// medians, and the lowest and highest ratio of a single round.
const rounds = (figure, key) => {
  const byRound = new Map();
  for (const r of bridge.filter((x) => x.figure === figure && typeof x[key] === 'number')) {
    const entry = byRound.get(r.round) ?? {};
    entry[r.bare ? 'bare' : 'ours'] = r[key];
    byRound.set(r.round, entry);
  }
  const ratios = [...byRound.values()].filter((e) => e.ours !== undefined && e.bare).map((e) => e.ours / e.bare)
    .sort((a, b) => a - b);
  return ratios;
};
const spread = (figure, key) => {
  const ratios = rounds(figure, key);
  if (!ratios.length) return '';
  const over = (limit) => ratios.filter((r) => r > limit).length;
  return ` (rounds ${ratios[0].toFixed(2)}–${ratios[ratios.length - 1].toFixed(2)}×, ${ratios.length} rounds` +
    `${over(1.3) ? `, ${over(1.3)} over 1.3×` : ''})`;
};
const spreadOf = (figure, bare, key) => {
  const list = bridge.filter((r) => r.figure === figure && !!r.bare === bare).map((r) => r[key])
    .filter((v) => typeof v === 'number').sort((a, b) => a - b);
  return list.length ? [list[0], list[list.length - 1]] : undefined;
};
const errors = bridge.filter((r) => r.figure === 'error');

const us = (v) => (v === undefined ? 'n/a' : v >= 10000 ? `${(v / 1000).toFixed(1)} ms` : v >= 100 ? `${v.toFixed(0)} µs` : `${v.toFixed(1)} µs`);
const ms = (v) => (v === undefined ? 'n/a' : `${v.toFixed(v < 10 ? 1 : 0)} ms`);
const mb = (v) => (v === undefined ? 'n/a' : `${v.toFixed(0)} MB`);
const ratio = (a, b) => (a === undefined || b === undefined || b === 0 ? 'n/a' : `${(a / b).toFixed(2)}×`);
const verdict = (a, b, limit) => (a === undefined || b === undefined ? '' : a / b <= limit ? 'met' : 'not met');

const rows = [];
const row = (figure, ours, floor, r, target, met) => rows.push([figure, ours, floor, r, target, met]);

const s = startup.startup || {};
row(`Start-up to first paint, update server unreachable (median of ${s.runs ?? '?'})`, ms(s.program_ms), ms(s.bare_ms),
  ratio(s.program_ms, s.bare_ms), '≤ 1.15×', verdict(s.program_ms, s.bare_ms, 1.15));
row(`Start-up to first paint, best of ${s.runs ?? '?'}`, ms(s.program_best_ms), ms(s.bare_best_ms),
  ratio(s.program_best_ms, s.bare_best_ms), '', '');
const pm = pick('ping', false, 'median_us');
const bm = pick('ping', true, 'median_us');
const within = (value, range, unit) => (range ? `${unit(value)} (${unit(range[0])}–${unit(range[1])})` : unit(value));
row('Bridge `ping` round trip from the page, median of 10,000', within(pm, spreadOf('ping', false, 'median_us'), us),
  within(bm, spreadOf('ping', true, 'median_us'), us), ratio(pm, bm) + spread('ping', 'median_us'), '≤ 1.15×', verdict(pm, bm, 1.15));
const pp = pick('ping', false, 'p99_us');
const bp = pick('ping', true, 'p99_us');
row('Bridge `ping` round trip, 99th percentile', us(pp), us(bp), ratio(pp, bp), '', '');
const po = pick('overlap', false, 'total_ms');
const bo = pick('overlap', true, 'total_ms');
const refused = pick('overlap', false, 'refused');
row(`1,000 overlapping \`ping\` calls, ${refused ? `${refused} refused as over the limit of 64 at once` : 'all answered'}`,
  within(po, spreadOf('overlap', false, 'total_ms'), ms), within(bo, spreadOf('overlap', true, 'total_ms'), ms),
  ratio(po, bo) + spread('overlap', 'total_ms'), '≤ 1.3×', verdict(po, bo, 1.3));
const threads = pick('overlap', false, 'threads_after');
if (threads !== undefined)
  row('Host threads after the 1,000 overlapping calls', String(threads), String(pick('overlap', true, 'threads_after') ?? 'n/a'), '', '', '');
for (const [name, label] of [['sentence', 'a sentence (13 words)'], ['paragraph', 'a paragraph (120 words)']]) {
  const a = micro[`BM_speak/${name}`];
  const b = micro[`BM_bare_exchange/${name}`];
  row(`\`speak\` of ${label}, loopback fake over TLS`, us(a), us(b), ratio(a, b), '≤ 1.05×', verdict(a, b, 1.05));
}
row('`speak` of 1 MB of audio (607 words), native', us(micro['BM_speak/megabyte']), '', '', '', '');
// The benchmarks name their arguments (bench/micro.cpp): the text's length and its kind.
const kinds = [[0, 'plain words'], [1, 'prose with escapes and accents'], [2, 'Japanese']];
for (const [kind, kindLabel] of kinds) {
  for (const chars of [4000, 12000, 40000]) {
    const args = `chars:${chars}/kind:${kind}`;
    const a = microCounter[`BM_speak_chars/${args}`];
    const b = microCounter[`BM_bare_exchange_chars/${args}`];
    const fmt = (v) => (v === undefined ? 'n/a' : `${v.toFixed(2)} µs`);
    row(`\`speak\` of ${chars.toLocaleString('en')} characters (${kindLabel}): client CPU per character`, fmt(a), fmt(b), ratio(a, b), '', '');
  }
}
row('Base64 of 1 MB of audio', us(micro.BM_base64_1MB), '', '', '', '');
row('Bridge result text of 1 MB of audio (JSON, UTF-8 check)', us(micro.BM_bridge_result_1MB), '', '', '', '');
const pb = pick('blob', false, 'deliver_ms');
const bb = pick('blob', true, 'deliver_ms');
row('1 MB of audio as Base64 into the page, as an object', within(pb, spreadOf('blob', false, 'deliver_ms'), ms),
  within(bb, spreadOf('blob', true, 'deliver_ms'), ms), ratio(pb, bb) + spread('blob', 'deliver_ms'), '≤ 1.5×', verdict(pb, bb, 1.5));
row('`speak` of 1 MB of audio from the page, call to result', ms(pick('speak_megabyte', false, 'deliver_ms')), '', '', '', '');
row('  … then Base64 to bytes in the page', ms(pick('speak_megabyte', false, 'decode_ms')), '', '', '', '');
const m = startup.memory || {};
row('Memory after the page has loaded: host process (RSS)', mb(m.host_mb), '', '', '', '');
row('Memory after the page has loaded: web processes (RSS)', mb(m.web_mb), '', '', '', '');
const total = m.host_mb !== undefined ? m.host_mb + m.web_mb : undefined;
row('Memory after the page has loaded: all together', mb(total), mb(m.bare_mb), ratio(total, m.bare_mb), '', '');
row('`build_id_of`, 220 KB page, stamp on line 4', us(micro['BM_build_id_of/225280']), '', '', '', '');
row('`build_id_of`, 20 MB page, stamp on line 4', us(micro['BM_build_id_of/20971520']), '', '', '', '');
row('Update check of a 220 KB page from loopback HTTPS', us(micro.BM_update_check_220KB), '', '', '', '');

const web = read('web.txt');
const epub = /open the 10 MB EPUB to its first page[^:]*: (\d+) ms/.exec(web);
row('10 MB EPUB opened to its first page (web/bench, Chromium)', epub ? `${epub[1]} ms` : 'n/a', '', '', '< 1 s',
  epub ? (Number(epub[1]) < 1000 ? 'met' : 'not met') : '');
const shelf = /reload and show a shelf of 501 books[^:]*: (\d+) ms/.exec(web);
row('Shelf of 500 books shown after a reload (web/bench, Chromium)', shelf ? `${shelf[1]} ms` : 'n/a', '', '', '', '');
// web/bench/speech-gap.bench.mjs: the worst gap of all its runs, with their median.
const gap = /Gap between sentences, worst of all runs: (\d+(?:\.\d+)?) ms(?: \(median (\d+(?:\.\d+)?) ms\))?/i.exec(web);
row(`Gap between two spoken sentences, worst of all runs${gap && gap[2] ? ` (median ${gap[2]} ms)` : ''} (web/bench, Chromium)`,
  gap ? `${gap[1]} ms` : 'not measured', '', '', '< 30 ms', gap ? (Number(gap[1]) < 30 ? 'met' : 'not met') : '');

const machine = read('machine.txt').trim();
if (machine) console.log(`${machine}\n`);
const head = ['Figure', 'Parchway', 'Floor', 'Ratio', 'Target', ''];
const lines = [head, head.map(() => '---'), ...rows];
console.log(lines.map((r) => `| ${r.join(' | ')} |`).join('\n'));
if (errors.length) console.log(`\nThe bridge page reported errors: ${errors.map((e) => e.message).join('; ')}`);
