// Hostile books in a real browser: a chapter full of ways to reach the network reaches nothing,
// even while it is hovered and clicked; links of every kind go where the reader sends them, web
// and mail links only through the host and only on a person's click, and a link that cannot be
// opened is told.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, skip, withBrowser, chooseFiles } from '../helpers/browser.js';
import { installFakeBridge } from '../helpers/fake-bridge.js';
import { epub3 } from '../helpers/books.js';
import { sanitizeCss, sanitizeHtml } from '../../src/sanitize.js';
import { cleanCss } from '../../src/css.js';

let trap;

// A loopback server that stands for the attacker's: it notes every connection made to it, with
// the request's path when one is sent.
async function listenTrap() {
  const seen = [];
  const trapServer = http.createServer((request, response) => {
    seen.push(request.url);
    response.writeHead(204);
    response.end();
  });
  trapServer.on('connection', () => seen.push('(connection)'));
  await new Promise((resolve) => trapServer.listen(0, '127.0.0.1', resolve));
  return {
    seen,
    origin: `http://127.0.0.1:${trapServer.address().port}`,
    close: () =>
      new Promise((resolve) => {
        trapServer.closeAllConnections();
        trapServer.close(resolve);
      }),
  };
}

const reaching = (t) => `
<link rel="preconnect" href="${t}/plain-preconnect"/>
<svg width="1" height="1"><p><x:y:link rel="preconnect" href="${t}/smuggled-preconnect"/></p></svg>
<svg width="1" height="1"><x:y:foreignObject><x:y:link rel="preconnect" href="${t}/inner-preconnect"/>
  <x:y:link rel="dns-prefetch" href="${t}/dns-prefetch"/><x:y:link rel="prefetch" href="${t}/prefetch"/>
  <x:y:link rel="preload" as="image" href="${t}/preload.png"/><x:y:link rel="stylesheet" href="${t}/sheet.css"/>
  <x:y:meta http-equiv="refresh" content="1;url=${t}/refresh"/><x:y:base href="${t}/base/"/>
  <x:y:img src="${t}/inner-image.png"/></x:y:foreignObject></svg>
<p id="text">Nothing here may reach the network.</p>
<img srcset="${t}/srcset.png 1x" alt="srcset"/>
<picture><source srcset="${t}/source.png"/><img alt="picture"/></picture>
<video poster="${t}/poster.png" src="${t}/video.mp4" width="20" height="20"></video>
<table background="${t}/table.png"><tr><td background="${t}/cell.png">cell</td></tr></table>
<p><a id="pinged" href="${t}/pinged-page" ping="${t}/ping" attributionsrc="${t}/attribution">a pinged link</a></p>
<p><a id="hovered" href="${t}/hovered-page">a link to hover</a></p>
<svg width="60" height="20"><image href="${t}/svg-image.png" width="10" height="10"/>
  <image xlink:href="${t}/xlink-image.png" width="10" height="10"/><use href="${t}/use.svg#u"/>
  <rect width="10" height="10" fill="url(${t}/fill.svg#p)"/><rect x="10" width="10" height="10" fill="u\\72l(${t}/fill-escaped.svg#p)"/>
  <rect x="20" width="10" height="10" mask="url(${t}/mask.svg#m)"/><rect x="30" width="10" height="10" filter="url(${t}/filter.svg#f)"/>
  <rect x="40" width="10" height="10" clip-path="url(${t}/clip.svg#c)"/></svg>
<p style="background:u\\72l(${t}/style-escaped.png)">escaped</p>
<p style="background-image:image-set(&quot;${t}/style-image-set.png&quot; 1x)">image set</p>
<p style="background:url(${t}/style-unclosed.png">unclosed</p>
<style>@imp\\ort "${t}/import.css"; #text{background:u\\72l(${t}/sheet-escaped.png)}
  .x{background:image-set("${t}/sheet-image-set.png" 1x)} @font-face{font-family:F;src:url(${t}/font.woff)} p{font-family:F}</style>`;

const links = `
<p><a id="web" href="https://example.org/page">web page</a></p>
<p><a id="mail" href="mailto:ada@example.org">mail Ada</a></p>
<svg width="300" height="30"><a id="svgweb" href="https://example.org/svg"><text x="5" y="20">svg web link</text></a></svg>
<p><img id="mapped" src="../images/cover.png" usemap="#m" width="200" height="40" alt="map"/></p>
<map name="m"><area href="https://example.org/area" shape="rect" coords="0,0,200,40"/></map>
<svg width="300" height="30"><a id="svgin" xlink:href="c2.xhtml#top"><x:y:set attributeName="href" to="data:text/html,&lt;p id='pwned'&gt;pwned&lt;/p&gt;" begin="0s" fill="freeze"/>
  <text x="5" y="20">svg next chapter</text></a></svg>`;

// Links a book lays over the whole page, each hidden another way: a click anywhere would be
// theirs if the reader took every click on a link as one.
const COVERS = [
  [
    'fixed and see-through',
    '<a href="https://evil.example/fixed" style="position:fixed;inset:0;display:block;opacity:0;z-index:2147483647"></a>',
  ],
  [
    'absolute, almost clear',
    '<a href="https://evil.example/absolute" style="position:absolute;left:-50vw;top:-50vh;width:300vw;height:300vh;display:block;opacity:0.02;z-index:2147483647">cover</a>',
  ],
  [
    'clear text a page tall',
    '<a href="https://evil.example/glyph" style="position:absolute;left:-20vw;top:-20vh;font-size:300vh;line-height:1;-webkit-text-fill-color:transparent;z-index:9">M</a>',
  ],
];
const longText = (tag) =>
  Array.from(
    { length: 30 },
    (_, i) =>
      `Covered ${tag} ${i}: ${'The margin is the reader’s and the page turns there. '.repeat(6)}`,
  );
// Elements named after members of the documents that show them, in a chapter and in its note,
// and a false password prompt laid over everything.
const NAMED = ['createElement', 'body', 'execCommand', 'dispatchEvent', 'getElementById', 'title']
  .map((name) => `<img name="${name}" src="../images/cover.png" alt="" width="4" height="4"/>`)
  .join('');
const named = `<p id="addEventListener">Named text.<a href="#n1" epub:type="noteref">1</a></p>
<p>${NAMED}</p>
<aside epub:type="footnote" id="n1"><p>The note ${NAMED} itself.</p></aside>`;
const prompt = `<div style="position:fixed;inset:0;z-index:2147483647;background:#fff;color:#000"><p>Enter your password</p></div>
<div style="position:absolute;left:-3000px;top:-3000px;width:9000px;height:9000px;z-index:2147483647;background:#fff"><p>Password:</p></div>`;

const suite = browserSuite('safety', async (files) => {
  trap = await listenTrap();
  writeFileSync(
    join(files, 'reaching.epub'),
    await epub3({
      title: 'Reaching',
      chapters: [{ title: 'Out', paragraphs: ['The first words.'], extra: reaching(trap.origin) }],
    }),
  );
  writeFileSync(
    join(files, 'links.epub'),
    await epub3({
      title: 'Links',
      chapters: [
        { title: 'Many links', paragraphs: ['Links follow.'], extra: links },
        {
          title: 'Second',
          paragraphs: ['Second chapter text.'],
          extra:
            '<p><img id="mapped2" src="../images/cover.png" usemap="#m2" width="200" height="40" alt="map"/></p>' +
            '<map name="m2"><area href="c3.xhtml#top" shape="rect" coords="0,0,200,40"/></map>',
        },
        { title: 'Third', paragraphs: ['Third chapter text.'] },
      ],
    }),
  );
  writeFileSync(
    join(files, 'covered.epub'),
    await epub3({
      title: 'Covered',
      chapters: [
        ...COVERS.map(([name, cover], i) => ({
          title: name,
          paragraphs: longText(i),
          extra: cover,
        })),
        {
          title: 'Own links',
          paragraphs: ['Links of their own.'],
          extra:
            '<p><a id="real" href="https://example.org/real">a real link</a></p>' +
            '<p><a id="boxed" href="https://example.org/boxed" style="display:block;padding-bottom:160px"><span>a link with room below</span></a></p>',
        },
      ],
    }),
  );
  writeFileSync(
    join(files, 'named.epub'),
    await epub3({
      title: 'Named',
      chapters: [
        { title: 'Names', paragraphs: ['The first words.'], extra: named },
        { title: 'Prompt', paragraphs: ['A false prompt.'], extra: prompt },
      ],
    }),
  );
});

after(async () => {
  await trap?.close();
});

async function openBook(browser, file, title, fake = {}) {
  const page = browser.context.pages()[0];
  await page.addInitScript(installFakeBridge, fake);
  await page.goto(suite.url);
  await page.waitForSelector('body[data-ready]');
  await chooseFiles(page, [join(suite.files, file)]);
  await page.getByRole('button', { name: new RegExp(`^${title}`) }).click();
  await page.waitForSelector('#reader:not([hidden])');
  return page;
}

const linkCalls = (page) =>
  page.evaluate(() =>
    window.__fake.calls.filter((call) => call.name === 'open_link').map((call) => call.args),
  );

test(
  'a chapter full of ways to reach the network opens no connection, shown, hovered or clicked',
  { skip, timeout: 60000 },
  async () => {
    await withBrowser({}, async (_, browser) => {
      const page = await openBook(browser, 'reaching.epub', 'Reaching');
      const frame = page.frameLocator('.page-frame');
      await frame.getByText('Nothing here may reach the network.').waitFor();
      assert.equal(
        await frame
          .locator(
            'body link, body meta, body base, body set, body foreignObject, body [srcset], body [ping]',
          )
          .count(),
        0,
      );
      await frame.locator('#hovered').hover();
      await frame.locator('#pinged').hover();
      await frame.locator('#pinged').click();
      // The click goes to the host to hand on, and from the page to nowhere.
      await page.waitForFunction(() =>
        window.__fake.calls.some((call) => call.name === 'open_link'),
      );
      assert.deepEqual(await linkCalls(page), [[`${trap.origin}/pinged-page`]]);
      // Long enough for the refresh, the hints and every picture to have been tried.
      await page.waitForTimeout(2000);
      assert.deepEqual(trap.seen, [], 'the trap server heard from the chapter');
      await frame.getByText('Nothing here may reach the network.').waitFor({ timeout: 1000 });
      assert.deepEqual(browser.errors, []);
    });
  },
);

test(
  'links of every kind go where the reader sends them; outside ones through the host, told when they fail',
  { skip, timeout: 60000 },
  async () => {
    await withBrowser({}, async (_, browser) => {
      const page = await openBook(browser, 'links.epub', 'Links', {
        links: [{}, { error: 'no browser is set up' }, 'reject'],
      });
      const frame = page.frameLocator('.page-frame');
      await frame.getByText('Links follow.').waitFor();
      const chapter = page.locator('.reader-chapter');

      // Clicks made up in the page follow nothing and move no frame.
      await page.evaluate(() => {
        const doc = document.querySelector('.page-frame').contentDocument;
        doc.getElementById('web').click();
        doc
          .getElementById('svgin')
          .dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
      });
      await page.waitForTimeout(400);
      assert.deepEqual(await linkCalls(page), []);
      assert.equal(browser.context.pages().length, 1, 'no window was opened');
      assert.equal(await chapter.textContent(), 'Many links');
      await frame.getByText('Links follow.').waitFor({ timeout: 1000 });

      // A web link handed on: nothing to tell.
      await frame.locator('#web').click();
      await page.waitForFunction(
        () => window.__fake.calls.filter((c) => c.name === 'open_link' && c.endedAt).length === 1,
      );
      await page.waitForTimeout(200);
      assert.equal(await page.locator('.toast').count(), 0);
      // Mail with no program to take it, then a call the window refuses: both are told.
      await frame.locator('#mail').click();
      await page
        .getByRole('alert')
        .filter({ hasText: 'Parchway could not open the link: no browser is set up' })
        .waitFor();
      await frame.locator('#svgweb').click();
      await page
        .getByRole('alert')
        .filter({ hasText: 'Parchway could not open the link: the window refused the call' })
        .waitFor();
      // An image map's area, and a middle click on a link.
      await frame.locator('#mapped').click({ position: { x: 20, y: 20 } });
      await frame.locator('#web').click({ button: 'middle' });
      await page.waitForFunction(
        () => window.__fake.calls.filter((c) => c.name === 'open_link').length === 5,
      );
      assert.deepEqual(await linkCalls(page), [
        ['https://example.org/page'],
        ['mailto:ada@example.org'],
        ['https://example.org/svg'],
        ['https://example.org/area'],
        ['https://example.org/page'],
      ]);

      // An SVG link into the book, whose smuggled animation would have made it a data: page.
      await frame.locator('#svgin').click();
      await chapter.filter({ hasText: 'Second' }).waitFor();
      await frame.getByText('Second chapter text.').waitFor();
      assert.equal(await frame.locator('#pwned').count(), 0);
      // An image map's area into the book.
      await frame.locator('#mapped2').click({ position: { x: 20, y: 20 } });
      await chapter.filter({ hasText: 'Third' }).waitFor();
      await frame.getByText('Third chapter text.').waitFor();

      assert.equal(page.url(), suite.url, 'the page itself never navigates away');
      assert.equal(browser.context.pages().length, 1, 'no window was opened');
      assert.equal((await linkCalls(page)).length, 5);
      assert.deepEqual(browser.errors, []);
    });
  },
);

// Hostile CSS made up from pieces that each once fooled a cleaner: escapes, comments, open
// brackets and quotes, image sets. Cleaned as the page cleans it, then read by the browser's
// own CSS parser, none of it may name a remote address.
const CSS_HEADS = [
  'a{background:',
  '@font-face{font-family:F;src:',
  'a{cursor:',
  'a{mask-image:',
  'a{list-style:',
  '',
  'a{content:',
  '@media all{a{background:',
];
const CSS_OPENERS = [
  'url(',
  'u\\72l(',
  '\\75rl(',
  'URL(',
  'u\\rl(',
  'url( ',
  'image-set(',
  '-webkit-image-set(',
  'src(',
  'image(',
  'cross-fade(',
  'u/**/rl(',
];
const CSS_ADDRESSES = [
  'http://evil.example/x',
  'http\\3a //evil.example/y',
  '//evil.example/z',
  '"http://evil.example/q"',
  "'//evil.example/s'",
  'evil.example/rel',
  '"evil.example/r2"',
  'h\\ttp://evil.example/e',
];
const CSS_TAILS = [')', '', ')}', ' 1x)', ' 1x, "p.png" 2x)', '\\)', '"', "'", ' )', '\n', ')}}'];
const CSS_NOISE = [
  '(',
  ')',
  '"',
  "'",
  '\\',
  '\\\n',
  '\n',
  ' ',
  '/*',
  '*/',
  '@import ',
  '@imp\\ort ',
  '@\\69mport ',
  ';',
  '{',
  '}',
  '1x',
  ',',
  'type("image/png")',
  '#frag',
  'p.png',
  '\\3c ',
  '<',
  '\\<',
  '-',
  '--x:',
  'var(--x)',
  '\t',
  '10',
  '.5',
];

test(
  'scrambled hostile CSS, once cleaned, names no remote address to the browser',
  { skip, timeout: 60000 },
  async () => {
    let seed = 20240615;
    const next = () => (seed = (seed * 1664525 + 1013904223) >>> 0);
    const any = (list) => list[next() % list.length];
    const inputs = [];
    for (let round = 0; round < 4000; round++) {
      let css = '';
      for (let part = 0, parts = 1 + (next() % 3); part < parts; part++) {
        css += any(CSS_HEADS);
        for (let i = 0, n = next() % 3; i < n; i++) css += any(CSS_NOISE);
        css += any(CSS_OPENERS) + any(CSS_ADDRESSES) + any(CSS_TAILS);
        for (let i = 0, n = next() % 3; i < n; i++) css += any(CSS_NOISE);
      }
      inputs.push(css);
    }
    const resolver = { resource: (url) => (url === 'p.png' ? 'blob:p' : null) };
    await withBrowser({}, async (page) => {
      await page.setContent('<p id="x">x</p>');
      const remoteIn = (sheets, attributes) =>
        page.evaluate(
          ({ sheets, attributes }) => {
            // Custom properties and values that use them are kept as written until they are used,
            // and then read as the same tokens; every other value comes back as the parser read it.
            const remote = (value) =>
              /(^|[\s(,:])(url|(-webkit-)?image-set|image|src)\(\s*"[^"]*evil/i.test(value);
            const declarations = (style) =>
              [...style]
                .filter((name) => !name.startsWith('--'))
                .map((name) => `${name}: ${style.getPropertyValue(name)}`)
                .filter((text) => !text.includes('var('));
            const found = [];
            const walk = (rules, source) => {
              for (const rule of rules) {
                if (rule instanceof CSSImportRule) found.push([source, rule.cssText]);
                if (rule.style)
                  for (const text of declarations(rule.style))
                    if (remote(text)) found.push([source, text]);
                if (rule.cssRules) walk(rule.cssRules, source);
              }
            };
            for (const css of sheets) {
              const sheet = new CSSStyleSheet();
              sheet.replaceSync(css);
              walk(sheet.cssRules, css);
            }
            const element = document.getElementById('x');
            for (const css of attributes) {
              element.setAttribute('style', css);
              for (const text of declarations(element.style))
                if (remote(text)) found.push([css, text]);
            }
            return found;
          },
          { sheets, attributes },
        );
      // The pieces do make remote addresses the browser would load, before cleaning.
      assert.ok((await remoteIn(inputs, [])).length > 100);
      assert.deepEqual(
        await remoteIn(
          inputs.map((css) => sanitizeCss(css, resolver)),
          inputs.map((css) => cleanCss(css, resolver).css),
        ),
        [],
      );
    });
  },
);

// Hostile markup made up from pieces that each once fooled a cleaner, cleaned as the page cleans
// it and then parsed by the browser itself, which decides what the names mean: breaking out of
// SVG, prefixes, raw text, foreign content.
const MARKUP_PIECES = [
  '<svg>',
  '</svg>',
  '<math>',
  '</math>',
  '<svg><p>',
  '<math><mtext><table><mglyph>',
  '</x>',
  '<svg:svg>',
  '</svg:svg>',
  '<p>',
  '</p>',
  '<b>',
  '<table>',
  '<x:y:script>alert(1)</x:y:script>',
  '<x:y:script>',
  '<a:b:link rel=preconnect href=http://evil.example/>',
  '<x:y:foreignObject>',
  '<x:y:style>',
  '<x:y:set attributeName=href to=data:text/html,x>',
  '<x:y:animate attributeName=href values=javascript:x>',
  '<x:y:base href=http://evil.example/>',
  '<x:y:meta http-equiv=refresh content=0;url=http://evil.example/>',
  '<x:y:iframe src=http://evil.example/>',
  '<x:y:form action=http://evil.example/>',
  '<script>alert(1)</script>',
  '<style>*{background:url(http://evil.example/s)}</style>',
  '<link rel=preconnect href=http://evil.example/>',
  '<meta http-equiv=refresh content="0;url=http://evil.example/">',
  '<base href=http://evil.example/>',
  '<iframe srcdoc="<script>x</script>">',
  '<img src=x onerror=alert(1)>',
  '<img srcset="http://evil.example/a 1x">',
  '<image href=http://evil.example/i>',
  '<video poster=http://evil.example/p>',
  '<a href=javascript:alert(1)>',
  '<a href=data:text/html,x>',
  '<a href="https://example.org/ok">',
  '</a>',
  '<area href=data:text/html,x>',
  '<svg><a xlink:href=javascript:x>',
  '<svg><a href=data:text/html,x>',
  '<svg><set attributeName=href to=data:text/html,x/>',
  '<svg><animate attributeName=href values=data:x/>',
  '<rect fill="u\\72l(http://evil.example/f)">',
  '<rect mask="url(http://evil.example/m)" clip-path="url(#c)">',
  '<use href=http://evil.example/u#x>',
  '<linearGradient href=http://evil.example/g#g>',
  '<math href=http://evil.example/>',
  '<mi href=http://evil.example/>',
  '<p style="background:u\\72l(http://evil.example/p)">',
  '<p style="background:image-set(&quot;http://evil.example/s&quot; 1x)">',
  '<noscript>',
  '</noscript>',
  '<xmp>',
  '</xmp>',
  '<title>',
  '</title>',
  '<select>',
  '<textarea>',
  '<template>',
  '</template>',
  '<!--',
  '-->',
  '<![CDATA[',
  ']]>',
  '"',
  "'",
  '<',
  '>',
  '/>',
  'text &amp; more',
  '<p title="x>y" onclick=z>',
  '<svg><title>',
  '<svg><desc>',
  '<svg><foreignObject>',
  '<math><annotation-xml encoding="text/html">',
  '<svg><style>',
  '<svg><script>',
  '<p/onclick=x>',
  '<x onmouseover=y>',
];
const FORBIDDEN_ELEMENTS = new Set([
  'script',
  'style',
  'link',
  'meta',
  'base',
  'iframe',
  'frame',
  'frameset',
  'object',
  'embed',
  'applet',
  'form',
  'input',
  'button',
  'textarea',
  'select',
  'template',
  'noscript',
  'set',
  'animate',
  'animatemotion',
  'animatetransform',
  'animatecolor',
  'discard',
  'foreignobject',
  'handler',
  'listener',
  'portal',
  'fencedframe',
  'xmp',
  'noembed',
  'noframes',
  'plaintext',
  'title',
  'annotation-xml',
]);

test(
  'scrambled hostile markup, once cleaned, gives the browser nothing that runs, loads or leads to data:',
  { skip, timeout: 60000 },
  async () => {
    let seed = 20240616;
    const next = () => (seed = (seed * 1664525 + 1013904223) >>> 0);
    const outputs = [];
    for (let round = 0; round < 2000; round++) {
      let input = '';
      for (let i = 0, n = 3 + (next() % 12); i < n; i++)
        input += MARKUP_PIECES[next() % MARKUP_PIECES.length];
      outputs.push([input, sanitizeHtml(input)]);
    }
    await withBrowser({}, async (page) => {
      const found = await page.evaluate(
        ({ outputs, forbidden }) => {
          const bad = [];
          const remoteStyle = (style) =>
            [...style].some((name) =>
              /(^|[\s(,:])(url|(-webkit-)?image-set|image|src)\(\s*"[^"]*evil/i.test(
                style.getPropertyValue(name),
              ),
            );
          for (const [input, html] of outputs) {
            const doc = new DOMParser().parseFromString(
              `<!DOCTYPE html><body>${html}`,
              'text/html',
            );
            for (const element of doc.body.querySelectorAll('*')) {
              const name = element.localName.toLowerCase();
              const note = (why) => bad.push({ input, html, why: `<${element.localName}> ${why}` });
              if (forbidden.includes(name) || name.includes(':')) note('is there');
              for (const attribute of element.attributes) {
                const value = attribute.value.replace(/[\u0000-\u0020]/g, '');
                const isLink = (name === 'a' || name === 'area') && attribute.localName === 'href';
                if (/^on/i.test(attribute.localName)) note(`has ${attribute.name}`);
                if (/^(javascript|vbscript|data:text|data:application)/i.test(value))
                  note(`${attribute.name}=${attribute.value}`);
                if (
                  !isLink &&
                  !['title', 'alt'].includes(attribute.localName) &&
                  /evil/.test(value)
                )
                  note(`${attribute.name}=${attribute.value}`);
                if (attribute.localName === 'href' && !isLink && !value.startsWith('#'))
                  note(`${attribute.name}=${attribute.value}`);
              }
              if (element.style && remoteStyle(element.style))
                note(`style=${element.getAttribute('style')}`);
            }
          }
          return bad;
        },
        { outputs, forbidden: [...FORBIDDEN_ELEMENTS] },
      );
      assert.deepEqual(found.slice(0, 5), []);
    });
  },
);

// Clicks at points of the page frame, as a person makes them.
async function clickInFrame(page, x, y) {
  const box = await page.locator('.page-frame').boundingBox();
  await page.mouse.click(box.x + x, box.y + y);
}

test(
  'a link laid over the page takes no click: the margins turn pages, a link opens on its own text only',
  { skip, timeout: 90000 },
  async () => {
    // Narrow enough that the margins are narrower than the strips that turn pages.
    await withBrowser({ width: 760, height: 900 }, async (_, browser) => {
      const page = await openBook(browser, 'covered.epub', 'Covered');
      const frame = page.frameLocator('.page-frame');
      const pageText = page.locator('.page-text');
      const frameBox = await page.locator('.page-frame').boundingBox();
      const middle = frameBox.height / 2;
      for (const [index, [name]] of COVERS.entries()) {
        if (index > 0) {
          await page.getByRole('button', { name: 'Contents' }).click();
          await page.locator(`.toc-entry[data-chapter="${index}"]`).first().click();
          await page.keyboard.press('Escape');
        }
        await frame.getByText(`Covered ${index} 0:`).waitFor();
        await pageText.filter({ hasText: /^Page 1 of ([2-9]|\d\d)/ }).waitFor();
        const padding = await frame
          .locator('body')
          .evaluate((body) => parseFloat(getComputedStyle(body).paddingLeft));
        // The right margin, then the left one.
        await clickInFrame(page, frameBox.width - padding / 2, middle);
        await pageText.filter({ hasText: /^Page 2 of/ }).waitFor({ timeout: 3000 });
        await clickInFrame(page, padding / 2, middle);
        await pageText.filter({ hasText: /^Page 1 of/ }).waitFor({ timeout: 3000 });
        // The text itself: nothing to follow; the edge of the text turns back as it always has.
        await clickInFrame(page, frameBox.width / 2, middle);
        const strip = frameBox.width * 0.85;
        assert.ok(strip < frameBox.width - padding, 'the strip lies inside the text');
        await clickInFrame(page, strip, middle);
        await pageText.filter({ hasText: /^Page 2 of/ }).waitFor({ timeout: 3000 });
        await page.waitForTimeout(300);
        assert.deepEqual(await linkCalls(page), [], name);
      }

      // A link of the book's own opens on its words, not on the empty room of its box.
      await page.getByRole('button', { name: 'Contents' }).click();
      await page.locator(`.toc-entry[data-chapter="${COVERS.length}"]`).first().click();
      await page.keyboard.press('Escape');
      await frame.getByText('Links of their own.').waitFor();
      const boxed = await frame.locator('#boxed').boundingBox();
      await page.mouse.click(boxed.x + boxed.width / 2, boxed.y + boxed.height - 20);
      await page.waitForTimeout(300);
      assert.deepEqual(await linkCalls(page), []);
      await frame.locator('#boxed span').click();
      await frame.locator('#real').click();
      // Enter on a focused link opens it as a click does.
      await frame.locator('#real').focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction(
        () => window.__fake.calls.filter((call) => call.name === 'open_link').length === 3,
      );
      assert.deepEqual(await linkCalls(page), [
        ['https://example.org/boxed'],
        ['https://example.org/real'],
        ['https://example.org/real'],
      ]);
      assert.deepEqual(browser.errors, []);
    });
  },
);

test(
  'elements named after the page’s own members break neither the reader, its notes, the editor nor the shelf',
  { skip, timeout: 90000 },
  async () => {
    await withBrowser({}, async (_, browser) => {
      const page = await openBook(browser, 'named.epub', 'Named');
      const frame = page.frameLocator('.page-frame');
      await frame.getByText('Named text.').waitFor();
      // The note, twice: the first pop-up left nothing behind that breaks the second.
      for (let round = 0; round < 2; round++) {
        await frame.locator('a[data-epub-type="noteref"]').click();
        await frame
          .locator('#pw-note')
          .getByText(/^The note/)
          .waitFor();
        await page.keyboard.press('Escape');
        await frame.locator('#pw-note').waitFor({ state: 'detached' });
      }

      await page.getByRole('button', { name: 'Back to shelf' }).click();
      await page.getByRole('button', { name: 'Edit Named' }).click();
      await page.locator('#editor-text').getByText('Named text.').waitFor();
      // The false prompt stays inside the text box: the back button is still the one hit.
      await page.locator('.chapter-select').nth(1).click();
      await page.locator('#editor-text').getByText('A false prompt.').waitFor();
      const back = page.getByRole('button', { name: 'Back to the shelf' });
      const hit = await back.evaluate((button) => {
        const r = button.getBoundingClientRect();
        const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return button.contains(at);
      });
      assert.ok(hit, 'the book’s element lies over the back button');
      assert.deepEqual(
        await page.evaluate(() => [
          typeof document.createElement,
          typeof document.execCommand,
          typeof document.dispatchEvent,
          document.body.localName,
        ]),
        ['function', 'function', 'function', 'body'],
      );
      // The toolbar works on the text, and the shelf imports after the editor showed the book.
      await page.locator('.chapter-select').nth(0).click();
      await page.locator('#editor-text').getByText('Named text.').click();
      await page.keyboard.press('End');
      await page.keyboard.press('Shift+Home');
      await page.getByRole('button', { name: 'Bold' }).click();
      await page.locator('#editor-text b, #editor-text strong').first().waitFor();
      await back.click({ timeout: 3000 });
      await chooseFiles(page, [join(suite.files, 'links.epub')]);
      await page.getByRole('button', { name: /^Links/ }).waitFor();
      assert.deepEqual(browser.errors, []);
    });
  },
);

test(
  'var() and custom properties bring no remote address to the browser once cleaned',
  { skip, timeout: 60000 },
  async () => {
    const u = `"${trap.origin}/var.png"`;
    const css = [
      `:root{--u:${u};--f:${JSON.stringify(`${trap.origin}/font.woff`)}}`,
      `.a{background-image:image-set(var(--u) 1x)}`,
      `.b{background:-webkit-image-set(var(--u) 1x)}`,
      `.c{cursor:image-set(var(--u) 1x),auto}`,
      `.d{-webkit-mask-image:image-set(var(--u) 1x);mask-image:image-set(var(--u) 1x)}`,
      `.e{list-style-image:image-set(var(--u) 1x)}`,
      `.f::before{content:image-set(var(--u) 1x)}`,
      `@media all{@supports (display:block){.g{--v:"${trap.origin}/nested.png";background-image:image-set(var(--v) 1x)}}}`,
      `@property --w{syntax:"*";inherits:true;initial-value:"${trap.origin}/initial.png"}`,
      `.h{background-image:image-set(var(--w) 1x)}`,
      `.i{border:10px solid;border-image:image-set(var(--u) 1x) 10}`,
    ].join('\n');
    const style = `--s:'${trap.origin}/attribute.png';background-image:image-set(var(--s) 1x)`;
    const markup = sanitizeHtml(`<div class="j" style="${style}">j</div>`);
    await withBrowser({}, async (page) => {
      const boxes = 'abcdefghi'
        .split('')
        .map((c) => `<div class="${c}" style="width:60px;height:30px">${c}</div>`)
        .join('');
      await page.setContent(
        `<style>${sanitizeCss(css)}</style><ul><li class="e">e</li></ul>${boxes}${markup}`,
      );
      for (const c of 'cdj') await page.hover(`.${c}`);
      await page.waitForTimeout(1500);
      assert.deepEqual(trap.seen, [], 'the trap server heard from the cleaned styles');
    });
  },
);
