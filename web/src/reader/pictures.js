// Makes a book's pictures fit a page with the margins around them: a picture as tall as the
// page in a block with margins would move to the next page and leave a blank one before it.
// A chapter that is only a picture (a cover, a plate) shows it whole and centred.
export function fitPictures(doc, { paginated, vertical, height, padV }) {
  const root = doc.documentElement;
  const pictures = [...doc.body.querySelectorAll('img, svg, video')].filter(
    (el) => !el.parentElement.closest('svg'),
  );
  for (const el of pictures) el.style.removeProperty('max-height');
  const plate =
    paginated &&
    pictures.length > 0 &&
    !/\S/.test(doc.body.textContent.replace(/[\u00a0\u200b]/g, ''));
  root.toggleAttribute('data-pw-plate', plate);
  if (!paginated || plate || vertical) return;
  const room = height - 2 * padV;
  const view = doc.defaultView;
  for (const el of pictures) {
    const rect = el.getBoundingClientRect();
    if (rect.height < room * 0.5) continue;
    let block = el;
    while (block.parentElement && block.parentElement !== doc.body) block = block.parentElement;
    let around = 8;
    if (block !== el) {
      const style = view.getComputedStyle(block);
      around = Math.max(
        around,
        block.getBoundingClientRect().height -
          rect.height +
          (parseFloat(style.marginTop) || 0) +
          (parseFloat(style.marginBottom) || 0) +
          4,
      );
    }
    el.style.setProperty(
      'max-height',
      `${Math.max(Math.round(room * 0.4), Math.floor(room - around))}px`,
      'important',
    );
  }
}
