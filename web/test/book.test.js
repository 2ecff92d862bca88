import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openStoredBook, parseBookLink, parseWebLink } from '../src/book.js';
import { openEpub } from '../src/epub.js';
import { resourcesOf } from '../src/book-model/source.js';
import { createHash } from 'node:crypto';
import { epub3, epubFromParts, TINY_PNG, CONTAINER } from './helpers/books.js';
import { makeZip } from './helpers/zip-writer.js';

const FONT = new Uint8Array([0x77, 0x4f, 0x46, 0x46, 1, 2, 3, 4]);

async function storedEpub(options) {
  return { kind: 'epub', blob: new Blob([await epub3(options)]) };
}

test('an EPUB chapter renders with its own pictures, styles and fonts as blob URLs, and nothing else', async () => {
  const extra =
    '<img src="../images/cover.png" alt="cover"/><img src="../images/missing.png"/>' +
    '<img src="../../../../etc/passwd"/><img src="https://tracker.example/p.gif"/>' +
    '<svg xmlns:xlink="http://www.w3.org/1999/xlink"><image xlink:href="../images/cover.png"/></svg>' +
    '<a href="c2.xhtml#top">next</a> <a href="#p2">here</a> <a href="https://example.org/x">web</a>' +
    '<a href="../nav.xhtml">not in the spine</a> <a href="../../outside.xhtml">outside</a> <a href="mailto:ada@example.org">mail</a>' +
    '<svg><a xlink:href="c2.xhtml#top"><text>svg</text></a><a href="https://example.org/s"><text>svg web</text></a></svg>' +
    '<map name="m"><area href="c2.xhtml" shape="default"/><area href="https://example.org/a" shape="default"/></map>';
  const book = await openStoredBook(
    {},
    await storedEpub({
      chapters: [
        { title: 'One', paragraphs: ['Text.'], extra },
        { title: 'Two', paragraphs: ['More.'] },
      ],
      extraEntries: [{ name: 'OEBPS/fonts/x.woff', data: FONT }],
    }),
  );
  try {
    assert.deepEqual(
      book.chapters.map((c) => c.title),
      ['One', 'Two'],
    );
    assert.deepEqual(
      book.toc.map((t) => [t.label, t.chapter, t.fragment]),
      [
        ['One', 0, 'top'],
        ['Two', 1, 'top'],
      ],
    );
    const rendered = await book.render(0);
    const images = [...rendered.html.matchAll(/<img([^>]*)>/g)].map((m) => m[1]);
    assert.equal(images.length, 4);
    assert.match(images[0], /src="blob:/);
    for (const dropped of images.slice(1)) assert.doesNotMatch(dropped, /src=/);
    assert.match(rendered.html, /<image xlink:href="blob:[^"]+"\/>/);
    const links = [...rendered.html.matchAll(/<a([^>]*)>([^<]*)<\/a>/g)].map((m) => [
      m[2],
      /href="([^"]*)"/.exec(m[1])?.[1] ?? null,
    ]);
    assert.deepEqual(links, [
      ['next', '#pw:1:top'],
      ['here', '#pw:0:p2'],
      ['web', '#pw-web:https%3A%2F%2Fexample.org%2Fx'],
      ['not in the spine', null],
      ['outside', null],
      ['mail', '#pw-web:mailto%3Aada%40example.org'],
    ]);
    // SVG links and image map areas are links like any other.
    assert.match(
      rendered.html,
      /<a xlink:href="#pw:1:top"><text>svg<\/text><\/a><a href="#pw-web:https%3A%2F%2Fexample.org%2Fs">/,
    );
    assert.match(
      rendered.html,
      /<area href="#pw:1:" shape="default"><area href="#pw-web:https%3A%2F%2Fexample.org%2Fa" shape="default">/,
    );
    assert.deepEqual(parseBookLink('#pw:1:top'), { chapter: 1, fragment: 'top' });
    assert.equal(parseBookLink('#pw:x:top'), null);
    assert.equal(parseBookLink('https://example.org'), null);
    assert.equal(parseWebLink('#pw-web:https%3A%2F%2Fexample.org%2Fx'), 'https://example.org/x');
    assert.equal(parseWebLink('#pw-web:%E0%A4%A'), null);
    assert.equal(parseWebLink('https://example.org'), null);
    // The linked stylesheet comes inline, its font as a blob URL.
    assert.equal(rendered.styles.length, 1);
    assert.match(rendered.styles[0], /text-indent/);
    assert.match(rendered.styles[0], /url\("blob:[^"]+"\)/);
    // The blob holds the book's own bytes.
    const url = /src="(blob:[^"]+)"/.exec(images[0])[1];
    const fetched = new Uint8Array(await (await fetch(url)).arrayBuffer());
    assert.deepEqual(fetched, TINY_PNG);
    assert.equal(rendered.lang, 'en');
  } finally {
    book.close();
  }
});

test('stored books that are damaged or missing fail to open with a message', async () => {
  await assert.rejects(openStoredBook({}, undefined), /missing/);
  await assert.rejects(openStoredBook({}, { kind: 'doc', chapters: [] }), /damaged/);
  await assert.rejects(
    openStoredBook({}, { kind: 'epub', blob: new Blob(['not a zip']) }),
    /not a readable EPUB/,
  );
});

test('a text book renders its chapters; its heading links stay inside the chapter', async () => {
  const book = await openStoredBook(
    { language: 'de' },
    {
      kind: 'doc',
      styles: ['p{color:red} .x{background:url(http://evil/x)}'],
      chapters: [
        {
          title: 'A',
          html: '<h1 id="a">A</h1><p>x <a href="#a">top</a> <a href="javascript:alert(1)">bad</a> <a href="https://example.org/">web</a></p>',
        },
        { title: 'B', html: '<p>y</p>' },
      ],
    },
  );
  const rendered = await book.render(0);
  assert.match(
    rendered.html,
    /<a href="#pw:0:a">top<\/a> <a>bad<\/a> <a href="#pw-web:https%3A%2F%2Fexample.org%2F">web<\/a>/,
  );
  assert.equal(rendered.lang, 'de');
  assert.doesNotMatch(rendered.styles.join(''), /evil/);
  assert.deepEqual(
    book.chapters.map((c) => c.title),
    ['A', 'B'],
  );
});

test("a book's own stylesheets imported by its sheets and styles come in cascade order, with their fonts; nothing else is loaded", async () => {
  const css =
    '@charset "utf-8";\n@import url("base/fonts.css");\n@import "print.css" print;\n@import url(https://evil.example/r.css);\n' +
    '@import "data:text/css,p{color:red}";\n@import "book.css";\np.main { text-indent: 2em; }';
  const extra = '<style>@import "../styles/inline.css"; .x { color: blue; }</style>';
  const book = await openStoredBook(
    {},
    await storedEpub({
      css,
      chapters: [{ title: 'One', paragraphs: ['Text.'], extra }],
      extraEntries: [
        // Relative to the importing sheet; it imports the first sheet back, which must not loop.
        {
          name: 'OEBPS/styles/base/fonts.css',
          data: '@import "../book.css"; @font-face { font-family: Own; src: url(../../fonts/own.woff); } body { font-family: Own; }',
        },
        { name: 'OEBPS/styles/print.css', data: 'p.print-only { display: none; }' },
        { name: 'OEBPS/styles/inline.css', data: 'h1.inline-sheet { margin: 0; }' },
        { name: 'OEBPS/fonts/own.woff', data: FONT },
      ],
    }),
  );
  try {
    const rendered = await book.render(0);
    const all = rendered.styles.join('\n');
    const at = (text) => all.indexOf(text);
    for (const rule of [
      'font-family: Own',
      'p.print-only',
      'p.main',
      'h1.inline-sheet',
      '.x { color: blue; }',
    ])
      assert.ok(at(rule) >= 0, `${rule} is kept`);
    assert.ok(
      at('font-family: Own') < at('p.print-only') && at('p.print-only') < at('p.main'),
      'imports come before the sheet that imports them',
    );
    assert.ok(
      at('h1.inline-sheet') < at('.x { color: blue; }'),
      "a style's import comes before it",
    );
    assert.match(all, /@media print \{\s*p\.print-only/);
    assert.match(all, /@font-face \{ font-family: Own; src: url\("blob:[^"]+"\)/);
    assert.doesNotMatch(all, /evil|data:text|@import|color:red/);
    assert.equal(all.split('p.main').length, 2, 'a sheet imported in a loop comes once');
  } finally {
    book.close();
  }
});

test("obfuscated fonts decode by the way encryption.xml names, with the key from the book's identifier", async () => {
  const uid = 'urn:uuid:8d7c5a6e-1b2c-4d3e-9f40-5a6b7c8d9e0f';
  const font = Uint8Array.from({ length: 1500 }, (_, i) => (i * 31 + 7) % 256);
  const xor = (key, count) =>
    font.map((byte, i) => (i < count ? byte ^ key[i % key.length] : byte));
  const idpfKey = createHash('sha1').update(uid).digest();
  const adobeKey = Buffer.from(uid.slice(9).replace(/-/g, ''), 'hex');
  const fonts = {
    idpf: { data: xor(idpfKey, 1040), algorithm: 'http://www.idpf.org/2008/embedding', want: font },
    adobe: { data: xor(adobeKey, 1024), algorithm: 'http://ns.adobe.com/pdf/enc#RC', want: font },
    // Truly encrypted: there is nothing to do but leave it.
    sealed: { data: font, algorithm: 'http://www.w3.org/2001/04/xmlenc#aes256-cbc', want: font },
    plain: { data: font, algorithm: null, want: font },
  };
  const names = Object.keys(fonts);
  const encryption = `<?xml version="1.0"?><encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">${names
    .filter((n) => fonts[n].algorithm)
    .map(
      (n) =>
        `<enc:EncryptedData><enc:EncryptionMethod Algorithm="${fonts[n].algorithm}"/>` +
        `<enc:CipherData><enc:CipherReference URI="OEBPS/fonts/${n}%20face.otf"/></enc:CipherData></enc:EncryptedData>`,
    )
    .join('')}</encryption>`;
  const css = names
    .map((n) => `@font-face { font-family: ${n}; src: url("../fonts/${n}%20face.otf"); }`)
    .join('\n');
  const bytes = await epubFromParts({
    chapters: [
      { path: 'text/c1.xhtml', title: 'One', body: '<p>Text.</p>', css: ['../styles/fonts.css'] },
    ],
    files: [
      { path: 'styles/fonts.css', type: 'text/css', data: css },
      ...names.map((n) => ({ path: `fonts/${n} face.otf`, type: 'font/otf', data: fonts[n].data })),
    ],
    extraEntries: [{ name: 'META-INF/encryption.xml', data: encryption }],
  });
  // An edited book keeps its fonts as files, and goes out without encryption.xml: stored decoded.
  const kept = await resourcesOf(await openEpub(bytes));
  for (const name of names) {
    const file = kept.find((r) => r.path === `OEBPS/fonts/${name} face.otf`);
    assert.ok(file, `${name} is kept`);
    assert.deepEqual(
      new Uint8Array(await file.blob.arrayBuffer()),
      fonts[name].want,
      `${name} is kept decoded`,
    );
  }
  const book = await openStoredBook({}, { kind: 'epub', blob: new Blob([bytes]) });
  try {
    const styles = (await book.render(0)).styles.join('\n');
    for (const name of names) {
      const url = new RegExp(`font-family: ${name}; src: url\\("(blob:[^"]+)"\\)`).exec(
        styles,
      )?.[1];
      assert.ok(url, `${name} has its font`);
      assert.deepEqual(
        new Uint8Array(await (await fetch(url)).arrayBuffer()),
        fonts[name].want,
        `${name} decodes`,
      );
    }
  } finally {
    book.close();
  }
});

test('pictures addressed from the container root, or with one ".." too many, are found in the book; nothing outside it', async () => {
  const cases = [
    ['/OEBPS/images/cover.png', true],
    ['../../images/cover.png', false],
    ['../../../OEBPS/images/cover.png', true],
    ['/images/cover.png', false],
    ['//example.org/cover.png', false],
    ['/etc/passwd', false],
  ];
  const extra = cases.map(([src], i) => `<img id="i${i}" src="${src}"/>`).join('');
  const book = await openStoredBook(
    {},
    await storedEpub({ chapters: [{ title: 'One', paragraphs: ['Text.'], extra }] }),
  );
  try {
    const { html } = await book.render(0);
    cases.forEach(([src, found], i) => {
      const img = new RegExp(`<img id="i${i}"([^>]*)>`).exec(html)[1];
      assert.equal(/src="blob:/.test(img), found, src);
    });
  } finally {
    book.close();
  }
});

test('a spine of pictures reads as pages of pictures; fallbacks in the manifest lead to a page that can be read', async () => {
  const page = (text) =>
    `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body><p>${text}</p></body></html>`;
  const items = [
    ['p1', 'images/p1.png', 'image/png', ''],
    ['p2', 'images/p2.jpg', 'image/jpeg', 'p2x'],
    ['p2x', 'text/p2.xhtml', 'application/xhtml+xml', ''],
    ['odd', 'text/odd.xyz', 'application/x-odd', 'oddx'],
    ['oddx', 'text/odd.xhtml', 'application/xhtml+xml', ''],
    ['lost', 'text/lost.xyz', 'application/x-odd', ''],
    ['loop1', 'text/l1.xyz', 'application/x-odd', 'loop2'],
    ['loop2', 'text/l2.xyz', 'application/x-odd', 'loop1'],
  ];
  const opf = `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="uid">x</dc:identifier><dc:title>Pictures</dc:title><dc:language>en</dc:language></metadata>
<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>${items
    .map(
      ([id, href, type, fallback]) =>
        `<item id="${id}" href="${href}" media-type="${type}"${fallback ? ` fallback="${fallback}"` : ''}/>`,
    )
    .join('')}</manifest>
<spine>${['p1', 'p2', 'odd', 'lost', 'loop1'].map((id) => `<itemref idref="${id}"/>`).join('')}</spine></package>`;
  const bytes = await makeZip([
    { name: 'mimetype', data: 'application/epub+zip', store: true },
    { name: 'META-INF/container.xml', data: CONTAINER },
    { name: 'OEBPS/content.opf', data: opf },
    {
      name: 'OEBPS/nav.xhtml',
      data: '<html xmlns="http://www.w3.org/1999/xhtml"><body><nav xmlns:epub="http://www.idpf.org/2007/ops" epub:type="toc"><ol><li><a href="images/p1.png">Plate</a></li></ol></nav></body></html>',
    },
    ...items.map(([, href, type]) => ({
      name: `OEBPS/${href}`,
      data: type.startsWith('image/')
        ? TINY_PNG
        : type.includes('xhtml')
          ? page(`Page ${href}`)
          : 'not readable',
    })),
  ]);
  const book = await openStoredBook({}, { kind: 'epub', blob: new Blob([bytes]) });
  try {
    assert.equal(
      book.chapters.length,
      3,
      'the two spine entries with nothing readable are left out',
    );
    assert.equal(book.toc[0].chapter, 0, 'the contents lead to the picture page');
    const [plate, second, third] = await Promise.all([0, 1, 2].map((i) => book.render(i)));
    assert.match(plate.html, /<img src="blob:[^"]+" alt="">/);
    assert.match(second.html, /Page text\/p2\.xhtml/);
    assert.match(third.html, /Page text\/odd\.xhtml/);
  } finally {
    book.close();
  }
});

test('a picture in a type the engine does not show is replaced by its manifest fallback', async () => {
  const extra =
    '<img id="tiff" src="../images/plate.tif"/><img id="plain" src="../images/cover.png"/>';
  const book = await openStoredBook(
    {},
    await storedEpub({
      chapters: [{ title: 'One', paragraphs: ['Text.'], extra }],
      extraManifest:
        '<item id="tif" href="images/plate.tif" media-type="image/tiff" fallback="tifpng"/>' +
        '<item id="tifpng" href="images/plate.png" media-type="image/png"/>',
      extraEntries: [
        { name: 'OEBPS/images/plate.tif', data: new Uint8Array([0x49, 0x49, 0x2a, 0]) },
        { name: 'OEBPS/images/plate.png', data: TINY_PNG, store: true },
      ],
    }),
  );
  try {
    const { html } = await book.render(0);
    const url = /<img id="tiff" src="(blob:[^"]+)"/.exec(html)?.[1];
    assert.ok(url, 'the picture has a source');
    assert.deepEqual(
      new Uint8Array(await (await fetch(url)).arrayBuffer()),
      TINY_PNG,
      'the fallback PNG is shown',
    );
    assert.match(html, /<img id="plain" src="blob:/);
  } finally {
    book.close();
  }
});

test('what the package says reaches the reader: contents of a picture spine, languages, the title’s direction, files it lists', async () => {
  // A spine of pictures whose pages are their XHTML fallbacks; the contents name the pictures.
  const pictureSpine = async () => {
    const items = [1, 2]
      .map(
        (n) =>
          `<item id="p${n}" href="images/p${n}.png" media-type="image/png" fallback="x${n}"/><item id="x${n}" href="text/p${n}.xhtml" media-type="application/xhtml+xml"/>`,
      )
      .join('');
    const opf = `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="uid">x</dc:identifier><dc:title>Plates</dc:title><dc:language>en</dc:language></metadata><manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>${items}</manifest><spine><itemref idref="p1"/><itemref idref="p2"/></spine></package>`;
    const page = (n) =>
      `<html xmlns="http://www.w3.org/1999/xhtml"><body><img src="../images/p${n}.png" alt="Plate ${n}"/></body></html>`;
    return makeZip([
      { name: 'mimetype', data: 'application/epub+zip', store: true },
      { name: 'META-INF/container.xml', data: CONTAINER },
      { name: 'OEBPS/content.opf', data: opf },
      {
        name: 'OEBPS/nav.xhtml',
        data: '<html xmlns="http://www.w3.org/1999/xhtml"><body><nav xmlns:epub="http://www.idpf.org/2007/ops" epub:type="toc"><ol><li><a href="images/p1.png">First</a></li><li><a href="images/p2.png#x">Second</a></li></ol></nav></body></html>',
      },
      { name: 'OEBPS/images/p1.png', data: TINY_PNG, store: true },
      { name: 'OEBPS/images/p2.png', data: TINY_PNG, store: true },
      { name: 'OEBPS/text/p1.xhtml', data: page(1) },
      { name: 'OEBPS/text/p2.xhtml', data: page(2) },
    ]);
  };
  const spine = await openStoredBook({}, { kind: 'epub', blob: new Blob([await pictureSpine()]) });
  assert.deepEqual(
    spine.toc.map((entry) => [entry.label, entry.chapter]),
    [
      ['First', 0],
      ['Second', 1],
    ],
    'contents entries that name the pictures lead to their pages',
  );
  spine.close();

  // Languages: a chapter's own is kept; one without takes the book's only when the book names
  // just one, and then only as an assumption.
  const languages = [
    ['the chapter’s own', 'fr', '', 'en', { lang: 'en', langAssumed: false }],
    ['the book’s only language', 'fr', '', '', { lang: 'fr', langAssumed: true }],
    [
      'two book languages',
      'fr',
      '<dc:language>en</dc:language>',
      '',
      { lang: '', langAssumed: false },
    ],
  ];
  for (const [name, language, metadata, lang, expected] of languages) {
    const book = await openStoredBook(
      {},
      {
        kind: 'epub',
        blob: new Blob([
          await epubFromParts({
            language,
            metadata,
            chapters: [{ path: 'c1.xhtml', title: 'One', lang, body: '<p><q>Quoted</q></p>' }],
          }),
        ]),
      },
    );
    const { lang: got, langAssumed } = await book.render(0);
    assert.deepEqual({ lang: got, langAssumed }, expected, name);
    book.close();
  }

  // The title's direction: its own dir, else the package's.
  const directions = [
    ['package dir', 'rtl', '<dc:title>עברית</dc:title>', 'rtl'],
    ['the title’s own dir', 'rtl', '<dc:title dir="ltr">Latin</dc:title>', 'ltr'],
    ['none', '', '<dc:title>Plain</dc:title>', ''],
  ];
  for (const [name, packageDir, title, expected] of directions) {
    const bytes = await epubFromParts({
      title: '',
      packageDir,
      metadata: title,
      chapters: [{ path: 'c1.xhtml', title: 'One', body: '<p>x</p>' }],
    });
    const epub = await openEpub(new Uint8Array(bytes));
    const found = epub.metadata.titleDir;
    assert.equal(found, expected, name);
  }
});

test('a file the archive holds but the package does not list is not shown', async () => {
  const book = await openStoredBook(
    {},
    {
      kind: 'epub',
      blob: new Blob([
        await epubFromParts({
          chapters: [
            {
              path: 'text/c1.xhtml',
              title: 'One',
              css: ['../styles/unlisted.css', '../styles/listed.css'],
              body: '<p><img id="listed" src="../images/listed.png" alt="a"/><img id="unlisted" src="../images/unlisted.png" alt="b"/><img id="rooted" src="/OEBPS/images/unlisted.png" alt="c"/></p>',
            },
          ],
          files: [
            { path: 'images/listed.png', type: 'image/png', data: TINY_PNG },
            { path: 'styles/listed.css', type: 'text/css', data: '.listed { color: red; }' },
          ],
          extraEntries: [
            { name: 'OEBPS/images/unlisted.png', data: TINY_PNG, listed: false },
            {
              name: 'OEBPS/styles/unlisted.css',
              data: '.unlisted { color: blue; }',
              listed: false,
            },
          ],
        }),
      ]),
    },
  );
  try {
    const { html, styles } = await book.render(0);
    const src = (id) =>
      /src="([^"]*)"/.exec(new RegExp(`<img id="${id}"([^>]*)>`).exec(html)[1])?.[1];
    assert.match(src('listed'), /^blob:/);
    assert.equal(src('unlisted'), undefined);
    assert.equal(src('rooted'), undefined);
    assert.match(styles.join('\n'), /\.listed/);
    assert.doesNotMatch(styles.join('\n'), /\.unlisted/);
  } finally {
    book.close();
  }
});

test('a chapter whose markup no XML parser reads, and that leaves nothing to show, says it could not be read', async () => {
  const cases = [
    ['an element named p::p', '<p::p>Hidden words</p::p>', true],
    ['two prefixes around a picture', '<x:y:div><p>Lost</p></x:y:div>', true],
    ['ill-formed markup beside good text', '<p::p>Lost</p::p><p>Still here.</p>', false],
    ['an empty page on purpose', '', false],
  ];
  for (const [name, body, fails] of cases) {
    const book = await openStoredBook(
      {},
      {
        kind: 'epub',
        blob: new Blob([
          await epubFromParts({ chapters: [{ path: 'c1.xhtml', title: 'One', body }] }),
        ]),
      },
    );
    try {
      if (fails) await assert.rejects(book.render(0), /not well-formed/, name);
      else await book.render(0);
    } finally {
      book.close();
    }
  }
});
