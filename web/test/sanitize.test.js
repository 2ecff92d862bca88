import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sanitizeDocument, sanitizeHtml, sanitizeCss } from '../src/sanitize.js';
import { openEpub } from '../src/epub.js';
import { epub3 } from './helpers/books.js';

// Whatever the case, none of these may survive cleaning.
const FORBIDDEN = [
  /<script/i,
  /\son\w+\s*=/i,
  /javascript:/i,
  /<iframe/i,
  /<object/i,
  /<embed/i,
  /<form/i,
  /<input/i,
  /<foreignobject/i,
  /<base/i,
  /<meta/i,
  /https?:\/\/evil/i,
  /<animate/i,
  /<set/i,
  /srcdoc/i,
];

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
    [
      '<object data="x.swf"><param name="movie" value="x.swf"><p>fallback</p></object>ok',
      '<p>fallback</p>ok',
    ],
    [
      '<object data="a.mp4" type="video/mp4"><object data="http://evil.example/b.swf"><img src="http://evil.example/s.png" alt="still"></object></object>',
      '<img alt="still">',
    ],
    [
      '<form action="https://evil.example"><input name="q"><button>Go</button><p>in form</p></form>',
      '<p>in form</p>',
    ],
    [
      '<svg><script>alert(1)</script><circle r="1" onload="x()"/></svg>',
      '<svg><circle r="1"/></svg>',
    ],
    ['<svg><foreignObject><p>html in svg</p></foreignObject></svg>', '<svg></svg>'],
    [
      '<svg><a xlink:href="javascript:alert(1)"><text>t</text></a></svg>',
      '<svg><a><text>t</text></a></svg>',
    ],
    [
      '<svg><use href="http://evil.example/s.svg#x"/><use href="#ok"/></svg>',
      '<svg><use/><use href="#ok"/></svg>',
    ],
    ['<svg><animate attributeName="href" to="javascript:alert(1)"/></svg>', '<svg></svg>'],
    [
      '<p style="background: url(http://evil.example/x.png); color: red">s</p>',
      '<p style="background: none; color: red">s</p>',
    ],
    ['<div/><p>after an XHTML empty div</p>', '<div></div><p>after an XHTML empty div</p>'],
    [
      '<p>a &lt;b&gt; &amp; &eacute; &#x263A; &unknown;</p>',
      '<p>a &lt;b&gt; &amp; é ☺ &amp;unknown;</p>',
    ],
    ['<p epub:type="footnote" xml:lang="fr">n</p>', '<p data-epub-type="footnote" lang="fr">n</p>'],
    ['<meta http-equiv="refresh" content="0;url=http://evil.example"><p>x</p>', '<p>x</p>'],
    ['<base href="http://evil.example/"><p>x</p>', '<p>x</p>'],
    ['<p>x</p><!-- <script>alert(1)</script> -->', '<p>x</p>'],
    ['<noscript><img src=x onerror=alert(1)></noscript>text', 'text'],
    [
      '<p title="&quot;><script>alert(1)</script>">q</p>',
      '<p title="&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;">q</p>',
    ],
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

test('sanitiser: a name with two prefixes is dropped, and every name is written as it was checked', () => {
  // The browser reads what follows the first colon; a second colon used to slip the real name past.
  const table = [
    ['<svg><x:y:script>alert(1)</x:y:script><circle r="1"/></svg>', '<svg><circle r="1"/></svg>'],
    ['<svg><x:y:style>*{background:url(http://evil/x)}</x:y:style></svg>', '<svg></svg>'],
    ['<svg><p><x:y:link rel="preconnect" href="http://evil/"/></p></svg>', '<svg><p></p></svg>'],
    ['<svg><x:y:base href="http://evil/"/><text>t</text></svg>', '<svg><text>t</text></svg>'],
    ['<svg><x:y:iframe src="http://evil/"></x:y:iframe></svg>', '<svg></svg>'],
    [
      '<svg><x:y:embed src="http://evil/x.swf"/><x:y:object data="http://evil/"></x:y:object></svg>',
      '<svg></svg>',
    ],
    [
      '<svg><a href="c.xhtml"><x:y:set attributeName="href" to="data:text/html,x"/><text>t</text></a></svg>',
      '<svg><a href="c.xhtml"><text>t</text></a></svg>',
    ],
    [
      '<svg><a href="c.xhtml"><x:y:animate attributeName="href" values="data:text/html,x"/></a></svg>',
      '<svg><a href="c.xhtml"></a></svg>',
    ],
    ['<svg><x:y:form action="http://evil/"><x:y:input name="q"/></x:y:form></svg>', '<svg></svg>'],
    ['<svg><x:y:foreignObject><p>html</p></x:y:foreignObject></svg>', '<svg></svg>'],
    ['<svg><x:y:meta http-equiv="refresh" content="0;url=http://evil/"/></svg>', '<svg></svg>'],
    ['<x:y:p>prefixed twice</x:y:p><p>kept</p>', '<p>kept</p>'],
    // One prefix is an ordinary namespace prefix: the name after it, in its own case, is the element.
    [
      '<svg:svg><svg:linearGradient id="g"/><svg:circle r="1" fill="url(#g)"/></svg:svg>',
      '<svg><linearGradient id="g"/><circle r="1" fill="url(#g)"/></svg>',
    ],
    [
      '<svg><svg:script>alert(1)</svg:script><svg:set attributeName="href" to="javascript:x"/></svg>',
      '<svg></svg>',
    ],
  ];
  for (const [input, expected] of table) assert.equal(sanitizeHtml(input), expected, input);
});

test('sanitiser: nothing that reaches the network without a click survives', () => {
  const table = [
    ...[
      'preconnect',
      'dns-prefetch',
      'prefetch',
      'preload',
      'modulepreload',
      'prerender',
      'icon',
      'manifest',
      'stylesheet',
    ].map((rel) => [`<link rel="${rel}" href="http://evil/x"><p>x</p>`, '<p>x</p>']),
    [
      '<meta http-equiv="refresh" content="0;url=http://evil/"><meta http-equiv="x-dns-prefetch-control" content="on"><p>x</p>',
      '<p>x</p>',
    ],
    ['<base href="http://evil/"><p>x</p>', '<p>x</p>'],
    ['<img srcset="http://evil/a.png 1x, http://evil/b.png 2x" alt="a">', '<img alt="a">'],
    [
      '<picture><source srcset="http://evil/a.webp" type="image/webp"><img alt="p"></picture>',
      '<picture><source type="image/webp"><img alt="p"></picture>',
    ],
    [
      '<video poster="http://evil/p.png" src="http://evil/v.mp4"><track src="http://evil/t.vtt"></video>',
      '<video><track></video>',
    ],
    [
      '<table background="http://evil/t.png"><tr><td background="http://evil/d.png">c</td></tr></table>',
      '<table><tr><td>c</td></tr></table>',
    ],
    [
      '<a href="c.xhtml" ping="http://evil/p" attributionsrc="http://evil/a">c</a>',
      '<a href="c.xhtml">c</a>',
    ],
    [
      '<img src="data:image/png;base64,AA" attributionsrc="http://evil/a">',
      '<img src="data:image/png;base64,AA">',
    ],
    [
      '<svg><image xlink:href="http://evil/x.png"/><image href="http://evil/y.png"/><feImage href="http://evil/z.png"/></svg>',
      '<svg><image/><image/><feImage/></svg>',
    ],
    [
      '<svg><linearGradient href="http://evil/g.svg#g"/><pattern xlink:href="http://evil/p.svg#p"/><textPath href="#path">t</textPath></svg>',
      '<svg><linearGradient/><pattern/><textPath href="#path">t</textPath></svg>',
    ],
    [
      '<svg><use href="http://evil/s.svg#x"/><use xlink:href="#ok"/></svg>',
      '<svg><use/><use xlink:href="#ok"/></svg>',
    ],
    // Links belong to <a> and <area> only; MathML's href is no link here.
    [
      '<math><mi href="http://evil/">x</mi></math><span href="http://evil/">s</span>',
      '<math><mi>x</mi></math><span>s</span>',
    ],
    // SVG presentation attributes are read as CSS: escapes count, only places in the same document are kept.
    [
      '<svg><rect fill="url(http://evil/p.svg#a)"/><rect fill="u\\72l(http://evil/x)"/><rect mask="url(\'http://evil/m\')"/></svg>',
      '<svg><rect/><rect/><rect/></svg>',
    ],
    [
      '<svg><rect clip-path="url(http://evil/c" filter="image-set(&quot;http://evil/f.png&quot; 1x)"/></svg>',
      '<svg><rect/></svg>',
    ],
    [
      '<svg><rect fill="url(#g) red" mask="url(#m)" filter="url(#f) blur(1px)"/></svg>',
      '<svg><rect fill="url(#g) red" mask="url(#m)" filter="url(#f) blur(1px)"/></svg>',
    ],
    // Outside <svg> as far as this cleaner can tell, yet the browser may still be inside it.
    ['<svg></x><rect fill="url(http://evil/p)"/></svg>', '<svg></x><rect></rect></svg>'],
    ['<p style="background:u\\72l(http://evil/x.png)">s</p>', '<p style="background:none">s</p>'],
    // A backslash escape that only means "<" in CSS must not turn into "url(" on the way out.
    [
      '<p style="background:u\\3c rl(http://evil/x.png)">s</p>',
      '<p style="background:u\\3c rl(http://evil/x.png)">s</p>',
    ],
    [
      '<p title="see url(http://example.org)" alt="x">t</p>',
      '<p title="see url(http://example.org)" alt="x">t</p>',
    ],
  ];
  for (const [input, expected] of table) assert.equal(sanitizeHtml(input), expected, input);
});

test('sanitiser: a link never leads to a data: document, whatever the resolver answers', () => {
  const trusting = { link: (url) => url, resource: () => null };
  const table = [
    ['<a href="data:text/html,<h1>x</h1>">a</a>', '<a>a</a>'],
    ['<a href=" DATA:text/html;base64,PGgxPng8L2gxPg==">a</a>', '<a>a</a>'],
    [
      '<svg><a xlink:href="data:text/html,x"><text>s</text></a></svg>',
      '<svg><a><text>s</text></a></svg>',
    ],
    [
      '<map name="m"><area href="data:text/html,x" shape="rect" coords="0,0,9,9"></map>',
      '<map name="m"><area shape="rect" coords="0,0,9,9"></map>',
    ],
    ['<a href="blob:http://x/1">b</a><a href="file:///etc/passwd">f</a>', '<a>b</a><a>f</a>'],
    [
      '<a href="#pw:1:top">in</a><area href="mailto:a@b.example"><svg><a href="https://example.org/"><text>w</text></a></svg>',
      '<a href="#pw:1:top">in</a><area href="mailto:a@b.example"><svg><a href="https://example.org/"><text>w</text></a></svg>',
    ],
  ];
  for (const [input, expected] of table) {
    assert.equal(sanitizeHtml(input), expected, input);
    assert.equal(
      sanitizeHtml(input, { resolver: trusting }),
      expected,
      `${input} with a resolver that keeps everything`,
    );
  }
});

test('sanitiser: resources go through the resolver and only what it returns is kept', () => {
  const resolver = {
    link: (url) => (url.startsWith('http') ? url : `#book:${url}`),
    resource: (url) => (url === '../images/p.png' ? 'blob:local/1' : null),
  };
  const out = sanitizeHtml(
    '<img src="../images/p.png"><img src="../images/missing.png"><a href="c2.xhtml">n</a>' +
      '<svg><image xlink:href="../images/p.png"/></svg>',
    { resolver },
  );
  assert.equal(
    out,
    '<img src="blob:local/1"><img><a href="#book:c2.xhtml">n</a><svg><image xlink:href="blob:local/1"/></svg>',
  );
});

test('css: every address goes through the resolver, @import and code-carrying forms go', () => {
  const resolver = { resource: (url) => ({ 'f.woff': 'blob:f', 'p.png': 'blob:p' })[url] ?? null };
  const table = [
    [
      '@font-face{src:url(f.woff) format("woff"), local("X")}',
      '@font-face{src:url("blob:f") format("woff"), local("X")}',
    ],
    ['a{background:url( "http://evil/x.png" )}', 'a{background:none}'],
    ['@import "x.css"; p{}', ' p{}'],
    ['@media print{@import url(x.css);p{}}', '@media print{p{}}'],
    ['p{width:expression(alert(1))}', 'p{width:invalid(alert(1))}'],
    ['p{-moz-binding:url(x.xml#y)}', 'p{invalid:none}'],
    ['p::after{content:"</style><script>"}', 'p::after{content:"\\3c /style>\\3c script>"}'],
    ['/* url(http://evil) */p{}', 'p{}'],
    // Escapes mean to the engine what the letters mean.
    ['@imp\\ort "http://evil/x.css";p{}', 'p{}'],
    ['@\\69mport url(http://evil/x.css);p{}', 'p{}'],
    ['a{background:u\\72l(http://evil/x)}', 'a{background:none}'],
    ['a{background:\\75 RL(http://evil/x)}', 'a{background:none}'],
    ['a{background:url(http\\3a //evil/x)}', 'a{background:none}'],
    ['a{background:u\\72l("p.png")}', 'a{background:url("blob:p")}'],
    ['p{behavio\\72:url(x.htc)}', 'p{invalid:none}'],
    ['p{width:expr\\65ssion(alert(1))}', 'p{width:invalid(alert(1))}'],
    // Image sets name their pictures with bare strings.
    ['a{background:image-set("http://evil/x.png" 1x)}', 'a{background:none}'],
    [
      'a{background:-webkit-image-set(url(p.png) 1x, "http://evil/y.png" 2x)}',
      'a{background:none}',
    ],
    [
      'a{background:image-set("p.png" 1x type("image/png"), url(p.png) 2x)}',
      'a{background:image-set("blob:p" 1x type("image/png"), url("blob:p") 2x)}',
    ],
    ['a{background:src("http://evil/x.png")}', 'a{background:none}'],
    // An address left open still loads; a broken one is no address at all.
    ['a{background:url(http://evil/x.png', 'a{background:none'],
    ['a{background:url( "http://evil/x.png"', 'a{background:none'],
    ['a{background:url(http://evil/x y)}b{}', 'a{background:none}b{}'],
    // Places in the same document stay; text that only looks like an address is left alone.
    ['a{fill:url(#grad);mask:url("#m")}', 'a{fill:url("#grad");mask:url("#m")}'],
    ['p::after{content:"\\"url(http://evil)\\""}', 'p::after{content:"\\"url(http://evil)\\""}'],
    ['a{background:10url(x)}', 'a{background:10url(x)}'],
    // Dropping a comment never joins the names around it.
    ['a{background:u/**/rl(http://evil/x)}', 'a{background:u/**/rl(http://evil/x)}'],
    [
      'a{background:image-set(u/**/rl(//evil/z) 1x)}',
      'a{background:image-set(u/**/rl(//evil/z) 1x)}',
    ],
    // An escaped "<" is written as its escape, never as a backslash that escapes the escape.
    ['a{list-style:\\<URL(//evil/z)}', 'a{list-style:\\3c URL(//evil/z)}'],
    ['a\\\\<b{}', 'a\\\\\\3c b{}'],
  ];
  for (const [input, expected] of table)
    assert.equal(sanitizeCss(input, resolver), expected, input);
});

test('sanitiser: a real chapter read from an EPUB with scripts and handlers comes out clean', async () => {
  const extra =
    '<script>document.cookie</script><p onclick="alert(1)">Click</p><a href="javascript:void(0)">x</a>';
  const book = await openEpub(
    await epub3({ chapters: [{ title: 'Trap', paragraphs: ['Safe words.'], extra }] }),
  );
  const { html } = sanitizeDocument(await book.readChapter(0));
  for (const pattern of FORBIDDEN) assert.doesNotMatch(html, pattern);
  assert.match(html, /Safe words\./);
  assert.match(html, /<p>Click<\/p>/);
});

test('sanitiser: scrambled hostile markup never yields an active tag or attribute', async () => {
  const { tokenize } = await import('../src/markup.js');
  const pieces = [
    '<script>',
    '</script>',
    '<scr<script>ipt>',
    '<img src=x onerror=alert(1)>',
    '<a href="javascript:x">',
    '</a>',
    '<svg onload=x>',
    '</svg>',
    '<math><mtext><table><mglyph><style><img src=x onerror=y>',
    '<!--',
    '-->',
    '<![CDATA[',
    ']]>',
    '<p title="x>y" onclick=z>',
    '<iframe srcdoc="<script>x</script>">',
    '<style>',
    '</style>',
    '<div style="background:url(javascript:x)">',
    '<form><button formaction=javascript:x>',
    '"',
    "'",
    '<',
    '>',
    '/>',
    '<object data=x>',
    '<embed src=x>',
    '<base href=//evil>',
    '<meta http-equiv=refresh content=0>',
    'text &amp; more',
    '<a href=" &#106;avascript:x">',
    '<a href="&#0000106&#0000097vascript:x">',
    '<a href="&#x6A;avascript&colon;x">',
    '<textarea>',
    '</textarea>',
    '<noscript>',
    '<template><script>x</script></template>',
    '<svg><animate href=#x attributeName=href to=javascript:x />',
    '<isindex action=javascript:x>',
    '<x onmouseover=y>',
    '<p/onclick=x>',
    '<x:y:script>',
    '</x:y:script>',
    '<a:b:link rel=preconnect href=http://evil/>',
    '<x:y:set attributeName=href to=data:text/html,x>',
    '<x:y:foreignObject>',
    '<svg:p>',
    '<x:y:iframe srcdoc=x>',
    '<a:b:c:style>',
  ];
  const ACTIVE = new Set([
    'script',
    'iframe',
    'object',
    'embed',
    'base',
    'meta',
    'form',
    'button',
    'input',
    'style',
    'textarea',
    'template',
    'noscript',
    'animate',
    'set',
    'foreignobject',
    'frame',
    'frameset',
    'isindex',
    'link',
  ]);
  let seed = 12345;
  const next = () => (seed = (seed * 1664525 + 1013904223) >>> 0);
  for (let round = 0; round < 400; round++) {
    let input = '';
    for (let i = 0, n = 3 + (next() % 10); i < n; i++) input += pieces[next() % pieces.length];
    const out = sanitizeHtml(input);
    for (const token of tokenize(out)) {
      if (token.type !== 'start') continue;
      const name = token.name.toLowerCase();
      assert.ok(
        !ACTIVE.has(name) && !name.includes(':'),
        `<${name}> survived in ${JSON.stringify(input)} -> ${out}`,
      );
      for (const [attr, value] of token.attrs) {
        assert.ok(!/^on/i.test(attr), `${attr} survived in ${JSON.stringify(input)}`);
        assert.ok(
          !/^(javascript|vbscript|data):/i.test(value.replace(/[\s\u0000-\u001f]/g, '')),
          `${attr}=${value} survived in ${JSON.stringify(input)}`,
        );
      }
    }
  }
});

test('sanitiser: a style wrapped in a CDATA section keeps its rules, and they are still cleaned', () => {
  const resolver = {
    link: () => null,
    resource: (url) => (url === 'f.woff' ? 'blob:local/f' : null),
  };
  const { styles } = sanitizeDocument(
    '<html><head><style type="text/css"><![CDATA[\np.note { color: #a00; }\n' +
      '@font-face { font-family: F; src: url(f.woff); }\nh1 { background: url(http://evil.example/x.png); }\n]]></style></head><body><p>x</p></body></html>',
    { resolver },
  );
  assert.equal(styles.length, 1);
  assert.match(styles[0], /p\.note \{ color: #a00; \}/);
  assert.match(styles[0], /src: url\("blob:local\/f"\)/);
  assert.doesNotMatch(styles[0], /CDATA|\]\]>|evil/);
});

test('sanitiser: an id or a name that would shadow a document member is moved aside', () => {
  const table = [
    // A document answers for named pictures before its own members ...
    ['<img name="createElement" alt="a">', '<img data-pw-name="createElement" alt="a">'],
    ['<img name="body">', '<img data-pw-name="body">'],
    ['<img name="execCommand">', '<img data-pw-name="execCommand">'],
    ['<img name="dispatchEvent">', '<img data-pw-name="dispatchEvent">'],
    ['<img name="ok" id="getElementById">', '<img name="ok" data-pw-id="getElementById">'],
    // ... and a window for any id, before the EventTarget and Object members.
    ['<p id="addEventListener">a</p>', '<p data-pw-id="addEventListener">a</p>'],
    ['<p id="toString">a</p>', '<p data-pw-id="toString">a</p>'],
    ['<p id="__proto__">a</p>', '<p data-pw-id="__proto__">a</p>'],
    // A form element's members, as careful cleaners take them.
    ['<a name="action">a</a>', '<a data-pw-name="action">a</a>'],
    ['<h1 id="title">T</h1>', '<h1 data-pw-id="title">T</h1>'],
    // The reader's own ids in a chapter's document.
    ['<div id="pw-note">x</div>', '<div data-pw-id="pw-note">x</div>'],
    // What a book made up to look moved aside is not taken as such.
    ['<p data-pw-id="x" data-pw-name="y">a</p>', '<p>a</p>'],
    // Ordinary anchors stay as they are.
    ['<a name="top" id="note-3">a</a>', '<a name="top" id="note-3">a</a>'],
    ['<p id="chapter1" name="Body">a</p>', '<p id="chapter1" name="Body">a</p>'],
  ];
  for (const [input, expected] of table) assert.equal(sanitizeHtml(input), expected, input);
  // Markup that is only stored keeps them.
  assert.equal(
    sanitizeDocument('<img name="body"><p id="title">a</p>', { guardNames: false }).html,
    '<img name="body"><p id="title">a</p>',
  );
});

test('css: var() carries no address past the cleaner, and nothing of a book is pinned', () => {
  const resolver = { resource: (url) => ({ 'p.png': 'blob:p' })[url] ?? null };
  const table = [
    // A custom property holding an address goes, in every form the engine reads as one.
    [':root{--u:"http://evil/x.png"}', ':root{}'],
    [':root{--u:"//evil/x.png";color:red}', ':root{color:red}'],
    [":root{--u:'\\\\\\\\evil/x.png'}", ':root{}'],
    [':root{--u:"ht\\74p://evil/x"}', ':root{}'],
    [':root{--u:"\\9 https://evil/x"}', ':root{}'],
    [':root{--u:"http:evil/x"}', ':root{}'],
    [':root{--u:"ftp://evil/x"}', ':root{}'],
    [
      '@property --u{syntax:"*";inherits:true;initial-value:"//evil/x"}',
      '@property --u{syntax:"*";inherits:true;}',
    ],
    // Nested at-rules and nested style rules are read the same way.
    [
      '@media screen{@supports (display:grid){:root{--u:"http://evil/x"}}}',
      '@media screen{@supports (display:grid){:root{}}}',
    ],
    ['div{& p{--u:"http://evil/x"}}', 'div{& p{}}'],
    // Any var() in a property that loads a picture or a font goes, whatever it holds.
    ['p{background-image:image-set(var(--u) 1x)}', 'p{}'],
    ['p{background:-webkit-image-set(var(--u) 1x) red;color:blue}', 'p{color:blue}'],
    ['p{cursor:image-set(var(--u) 1x),auto}', 'p{}'],
    ['p{-webkit-mask-image:var(--u)}', 'p{}'],
    ['p{mask:var(--u)}', 'p{}'],
    ['p{list-style-image:var(--u)}', 'p{}'],
    ['p::before{content:var(--u)}', 'p::before{}'],
    ['p{border-image:var(--u) 30}', 'p{}'],
    ['@font-face{font-family:F;src:var(--u)}', '@font-face{font-family:F;}'],
    ['@media print{p{BACKGROUND-IMAGE:var(--u)!important}}', '@media print{p{}}'],
    // Fixed and sticky would lay a book's element over the reader.
    ['a{position:fixed;inset:0}', 'a{inset:0}'],
    ['a{position:sticky;top:0}', 'a{top:0}'],
    ['a{position:-webkit-sticky}', 'a{}'],
    ['a{position:var(--p)}', 'a{}'],
    ['a{posit\\69on:fixed}', 'a{}'],
    // What holds no address, or loads nothing, stays.
    [
      ':root{--label:"Note: ";--gap:2em;--pic:url(p.png)}',
      ':root{--label:"Note: ";--gap:2em;--pic:url("blob:p")}',
    ],
    ['p{color:var(--c);margin:var(--gap)}', 'p{color:var(--c);margin:var(--gap)}'],
    ['p{background:image-set("p.png" 1x)}', 'p{background:image-set("blob:p" 1x)}'],
    ['a:hover{position:relative;z-index:2}', 'a:hover{position:relative;z-index:2}'],
    ['div{p:hover{color:red}}', 'div{p:hover{color:red}}'],
  ];
  for (const [input, expected] of table)
    assert.equal(sanitizeCss(input, resolver), expected, input);
  // A style attribute is cleaned by the same rules.
  assert.equal(
    sanitizeHtml(
      `<p style="--u:'http://evil/x';background-image:image-set(var(--u) 1x);position:fixed;color:red">a</p>`,
    ),
    '<p style="color:red">a</p>',
  );
});
