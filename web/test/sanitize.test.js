import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sanitizeDocument, sanitizeHtml, sanitizeCss } from '../src/sanitize.js';
import { openEpub } from '../src/epub.js';
import { epub3 } from './helpers/books.js';

// Whatever the case, none of these may survive cleaning.
const FORBIDDEN = [/<script/i, /\son\w+\s*=/i, /javascript:/i, /<iframe/i, /<object/i, /<embed/i, /<form/i,
  /<input/i, /<foreignobject/i, /<base/i, /<meta/i, /https?:\/\/evil/i, /<animate/i, /<set/i, /srcdoc/i];

test('sanitiser: removes everything that could run, submit or load', () => {
  const table = [
    ['<p>Hi<script>alert(1)</script> there</p>', '<p>Hi there</p>'],
    ['<p onclick="steal()" class="x">a</p>', '<p class="x">a</p>'],
    ['<a href="javascript:alert(1)">x</a>', '<a>x</a>'],
    ['<a href=" JaVa\tScRiPt:alert(1)">x</a>', '<a>x</a>'],
    ['<a href="vbscript:x">x</a>', '<a>x</a>'],
    ['<a href="&#x6A;ava&Tab;script&colon;alert(1)">x</a>', '<a>x</a>'],
    ['<a href="&#106avascript:alert(1)">x</a>', '<a>x</a>'],
    ['<a href="data:text/html,<script>1</script>">x</a>', '<a>x</a>'],
    ['<a href="https://example.org/page">web</a>', '<a href="https://example.org/page">web</a>'],
    ['<a href="c2.xhtml#n1" target="_top">next</a>', '<a href="c2.xhtml#n1">next</a>'],
    ['<img src="http://evil.example/track.gif" alt="t">', '<img alt="t">'],
    ['<img src="x" onerror="alert(1)">', '<img>'],
    ['<iframe src="x.html"></iframe><p>after</p>', '<p>after</p>'],
    ['<object data="x.swf"><p>fallback</p></object>ok', 'ok'],
    ['<form action="https://evil.example"><input name="q"><button>Go</button><p>in form</p></form>', '<p>in form</p>'],
    ['<svg><script>alert(1)</script><circle r="1" onload="x()"/></svg>', '<svg><circle r="1"/></svg>'],
    ['<svg><foreignObject><p>html in svg</p></foreignObject></svg>', '<svg></svg>'],
    ['<svg><a xlink:href="javascript:alert(1)"><text>t</text></a></svg>', '<svg><a><text>t</text></a></svg>'],
    ['<svg><use href="http://evil.example/s.svg#x"/><use href="#ok"/></svg>', '<svg><use/><use href="#ok"/></svg>'],
    ['<svg><animate attributeName="href" to="javascript:alert(1)"/></svg>', '<svg></svg>'],
    ['<p style="background: url(http://evil.example/x.png); color: red">s</p>', '<p style="background: none; color: red">s</p>'],
    ['<div/><p>after an XHTML empty div</p>', '<div></div><p>after an XHTML empty div</p>'],
    ['<p>a &lt;b&gt; &amp; &eacute; &#x263A; &unknown;</p>', '<p>a &lt;b&gt; &amp; é ☺ &amp;unknown;</p>'],
    ['<p epub:type="footnote" xml:lang="fr">n</p>', '<p data-epub-type="footnote" lang="fr">n</p>'],
    ['<meta http-equiv="refresh" content="0;url=http://evil.example"><p>x</p>', '<p>x</p>'],
    ['<base href="http://evil.example/"><p>x</p>', '<p>x</p>'],
    ['<p>x</p><!-- <script>alert(1)</script> -->', '<p>x</p>'],
    ['<noscript><img src=x onerror=alert(1)></noscript>text', 'text'],
    ['<p title="&quot;><script>alert(1)</script>">q</p>', '<p title="&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;">q</p>'],
  ];
  for (const [input, expected] of table) {
    const out = sanitizeHtml(input);
    assert.equal(out, expected, input);
  }
});

test('sanitiser: a hostile chapter keeps its text and loses every active part', () => {
  const hostile = `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml" lang="de" dir="rtl">
    <head><title>T</title><script src="x.js"></script><style>p{color:red} @import url(http://evil/x.css);
    .a{background:url('http://evil/b.png')}</style><link rel="stylesheet" href="../css/a.css"/>
    <meta http-equiv="refresh" content="0"/></head>
    <body class="chapter" onload="boom()"><h1 onmouseover="x()">Title</h1>
    <p>Visible <b onclick="y()">text</b>.</p><svg onload="z()"><script>q()</script></svg>
    <img src="javascript:alert(1)"/><a href="JAVASCRIPT:alert(1)">l</a>
    <form action="http://evil/post"><input type="text"/></form>
    <iframe srcdoc="<script>1</script>"></iframe></body></html>`;
  const result = sanitizeDocument(hostile);
  for (const pattern of FORBIDDEN) assert.doesNotMatch(result.html, pattern);
  assert.match(result.html, /<h1>Title<\/h1>/);
  assert.match(result.html, /Visible <b>text<\/b>\./);
  assert.equal(result.lang, 'de');
  assert.equal(result.dir, 'rtl');
  assert.equal(result.bodyClass, 'chapter');
  assert.deepEqual(result.stylesheets, ['../css/a.css']);
  assert.equal(result.styles.length, 1);
  assert.doesNotMatch(result.styles[0], /evil|@import/);
  assert.match(result.styles[0], /p\{color:red\}/);
});

test('sanitiser: resources go through the resolver and only what it returns is kept', () => {
  const resolver = {
    link: (url) => (url.startsWith('http') ? url : `#book:${url}`),
    resource: (url) => (url === '../images/p.png' ? 'blob:local/1' : null),
  };
  const out = sanitizeHtml('<img src="../images/p.png"><img src="../images/missing.png"><a href="c2.xhtml">n</a>' +
    '<svg><image xlink:href="../images/p.png"/></svg>', { resolver });
  assert.equal(out, '<img src="blob:local/1"><img><a href="#book:c2.xhtml">n</a><svg><image xlink:href="blob:local/1"/></svg>');
});

test('css: url() goes through the resolver, @import and code-carrying forms go', () => {
  const resolver = { resource: (url) => (url === 'f.woff' ? 'blob:f' : null) };
  const table = [
    ['@font-face{src:url(f.woff)}', '@font-face{src:url("blob:f")}'],
    ['a{background:url( "http://evil/x.png" )}', 'a{background:none}'],
    ['@import "x.css"; p{}', ' p{}'],
    ['p{width:expression(alert(1))}', 'p{width:invalid(alert(1))}'],
    ['p{-moz-binding:url(x.xml#y)}', 'p{invalid:none}'],
    ['p::after{content:"</style><script>"}', 'p::after{content:"\\3c /style>\\3c script>"}'],
    ['/* url(http://evil) */p{}', 'p{}'],
  ];
  for (const [input, expected] of table) assert.equal(sanitizeCss(input, resolver), expected, input);
});

test('sanitiser: a real chapter read from an EPUB with scripts and handlers comes out clean', async () => {
  const extra = '<script>document.cookie</script><p onclick="alert(1)">Click</p><a href="javascript:void(0)">x</a>';
  const book = await openEpub(await epub3({ chapters: [{ title: 'Trap', paragraphs: ['Safe words.'], extra }] }));
  const { html } = sanitizeDocument(await book.readChapter(0));
  for (const pattern of FORBIDDEN) assert.doesNotMatch(html, pattern);
  assert.match(html, /Safe words\./);
  assert.match(html, /<p>Click<\/p>/);
});

test('sanitiser: scrambled hostile markup never yields an active tag or attribute', async () => {
  const { tokenize } = await import('../src/markup.js');
  const pieces = [
    '<script>', '</script>', '<scr<script>ipt>', '<img src=x onerror=alert(1)>', '<a href="javascript:x">', '</a>',
    '<svg onload=x>', '</svg>', '<math><mtext><table><mglyph><style><img src=x onerror=y>', '<!--', '-->',
    '<![CDATA[', ']]>', '<p title="x>y" onclick=z>', '<iframe srcdoc="<script>x</script>">', '<style>', '</style>',
    '<div style="background:url(javascript:x)">', '<form><button formaction=javascript:x>', '"', "'", '<', '>', '/>',
    '<object data=x>', '<embed src=x>', '<base href=//evil>', '<meta http-equiv=refresh content=0>', 'text &amp; more',
    '<a href=" &#106;avascript:x">', '<a href="&#0000106&#0000097vascript:x">', '<a href="&#x6A;avascript&colon;x">', '<textarea>', '</textarea>', '<noscript>',
    '<template><script>x</script></template>', '<svg><animate href=#x attributeName=href to=javascript:x />',
    '<isindex action=javascript:x>', '<x onmouseover=y>', '<p/onclick=x>',
  ];
  const ACTIVE = new Set(['script', 'iframe', 'object', 'embed', 'base', 'meta', 'form', 'button', 'input', 'style',
    'textarea', 'template', 'noscript', 'animate', 'set', 'foreignobject', 'frame', 'frameset', 'isindex', 'link']);
  let seed = 12345;
  const next = () => (seed = (seed * 1664525 + 1013904223) >>> 0);
  for (let round = 0; round < 400; round++) {
    let input = '';
    for (let i = 0, n = 3 + (next() % 10); i < n; i++) input += pieces[next() % pieces.length];
    const out = sanitizeHtml(input);
    for (const token of tokenize(out)) {
      if (token.type !== 'start') continue;
      const name = token.name.toLowerCase();
      assert.ok(!ACTIVE.has(name), `<${name}> survived in ${JSON.stringify(input)} -> ${out}`);
      for (const [attr, value] of token.attrs) {
        assert.ok(!/^on/i.test(attr), `${attr} survived in ${JSON.stringify(input)}`);
        assert.ok(!/^(javascript|vbscript|data):/i.test(value.replace(/[\s\u0000-\u001f]/g, '')),
          `${attr}=${value} survived in ${JSON.stringify(input)}`);
      }
    }
  }
});
