// The map page's own checks, for the browser tests; `ccm inspect --html` never writes them into a
// page. A test adds this script after the map's own (an inline script, as the page's content
// security policy allows) and opens the page with #selftest. The checks then do what a person
// would: click the 3F36 node and the deciding problem's link, scroll the whole hex view, hover a
// byte, and write what they find in the page (the offsets whose cells carry the outline, the
// problem list, a hover text) as JSON into <pre id="ccm-selftest">, where a headless browser's DOM
// dump shows them. They read the drawn map through window.ccmMap.
(function() {
'use strict';

const $ = (id) => document.getElementById(id);

function mergedRanges(offsets) {
  const sorted = Array.from(offsets).sort((a, b) => a - b);
  const ranges = [];
  for (const o of sorted) {
    const last = ranges[ranges.length - 1];
    if (last && last[1] === o)
      last[1] = o + 1;
    else
      ranges.push([o, o + 1]);
  }
  return ranges;
}

// scanOutline: the offsets whose hex runs (and ASCII runs) carry the outline, walking the whole
// view by scrolling, as a person would, and reading the runs in the page. A run holds the bytes
// data-n from data-o on; the outline's top and bottom edges are the run's bytes', its left edge
// its first byte's and its right edge its last byte's, and no edge may fall inside a run.
function scanOutline(map) {
  const hexview = $('hexview');
  const hexrows = $('hexrows');
  const {ROW, ROW_PX} = map;
  const hexCells = new Set();
  const pastCells = new Set();
  const asciiCells = new Set();
  const seenRows = new Set();
  let edgeErrors = 0;
  const keep = hexview.scrollTop;
  const step = Math.max(ROW_PX, hexview.clientHeight);
  for (let top = 0;; top += step) {
    hexview.scrollTop = top;
    map.renderHex();
    const rendered = map.rendered();
    for (let row = rendered.first; row <= rendered.last; ++row) seenRows.add(row);
    const s = map.selection();
    for (const run of hexrows.querySelectorAll('.bytes .sel')) {
      const start = Number(run.dataset.o);
      const count = Number(run.dataset.n);
      if (run.textContent.length !== 3 * count) edgeErrors += 1;  // one text of its bytes
      for (let k = 0; k < count; ++k) {
        const o = start + k;
        hexCells.add(o);
        if (run.classList.contains('past')) pastCells.add(o);
        // An outlined run has its border on its outer edges only.
        const left = o % ROW === 0 || o - 1 < s.start;
        const right = o % ROW === ROW - 1 || o + 1 >= s.end;
        const want = (o - ROW < s.start) === run.classList.contains('st') &&
            (o + ROW >= s.end) === run.classList.contains('sb') &&
            (k === 0 ? left === run.classList.contains('sl') : !left) &&
            (k === count - 1 ? right === run.classList.contains('sr') : !right);
        if (!want) edgeErrors += 1;
      }
    }
    for (const run of hexrows.querySelectorAll('.ascii .sel')) {
      for (let k = 0; k < Number(run.dataset.n); ++k) asciiCells.add(Number(run.dataset.o) + k);
    }
    if (top + step >= hexview.scrollHeight) break;
  }
  hexview.scrollTop = keep;
  map.renderHex();
  return {
    hex: mergedRanges(hexCells),
    past: mergedRanges(pastCells),
    ascii: mergedRanges(asciiCells),
    rowsSeen: seenRows.size,
    rowsTotal: map.rowCount,
    edgeErrors,
  };
}

// The outlined run of the lowest offset in the page (rows stand in the page in any order: they
// are reused as the view scrolls), and whether it is in sight.
function firstOutlinedInView() {
  let cell = null;
  for (const run of $('hexrows').querySelectorAll('.bytes .sel')) {
    if (!cell || Number(run.dataset.o) < Number(cell.dataset.o)) cell = run;
  }
  if (!cell) return null;
  const view = $('hexview').getBoundingClientRect();
  const box = cell.getBoundingClientRect();
  return {
    offset: Number(cell.dataset.o),
    visible: box.top >= view.top && box.bottom <= view.bottom
  };
}

function selfTest(map) {
  const hexview = $('hexview');
  const hexrows = $('hexrows');
  const report = {page: 'ccm map', file: map.doc.file, size: map.size, extent: map.extent, errors: []};
  try {
    const node = Array.from(document.querySelectorAll('#tree button.node'))
                     .find((b) => b.dataset.tag === '3F36' && b.dataset.item === 'el-3F36');
    report.scriptsNode = node ? node.textContent : null;
    const outer = document.querySelector('#tree button.node[data-item="el-0037"] .name');
    report.outerNode = outer ? outer.textContent : null;
    if (node) {
      hexview.scrollTop = hexview.scrollHeight;  // start far from the element
      map.renderHex();
      node.click();
      report.scriptsFirstOutlined = firstOutlinedInView();
      report.scriptsOutline = scanOutline(map);
      const start = map.itemStart('el-3F36');
      map.scrollToOffset(start);
      map.renderHex();
      const tagCell = hexrows.querySelector('.bytes [data-o="' + start + '"]');
      if (tagCell) {
        tagCell.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));
        report.hoverScriptsTag = $('status').textContent;
        report.hoverTitle = tagCell.title;
      }
    }
    report.verdict = $('verdict').textContent;
    report.problems =
        Array.from(document.querySelectorAll('#problem-list li.problem'))
            .map((li) => ({
                   severity: li.classList[1],
                   text: li.textContent,
                   link: li.querySelector('a.bytes') ? li.querySelector('a.bytes').textContent :
                                                       null,
                 }));
    // Follow-on problems stand folded under their cause; only the others are at the top of the
    // list and have a badge in the tree.
    report.rootProblems = document.querySelectorAll('#problem-list > li.problem').length;
    report.badges = document.querySelectorAll('#tree .badge').length;
    const refusal = document.querySelector('#problem-list li.decisive a.bytes');
    if (refusal) {
      refusal.click();
      report.refusalFirstOutlined = firstOutlinedInView();
      report.refusalOutline = scanOutline(map);
    }
    report.treeNodes =
        Array.from(document.querySelectorAll('#tree button.node')).map((b) => b.dataset.item);
    report.commandRows = Array.from(document.querySelectorAll('#command-table tbody tr'))
                             .map((tr) => Array.from(tr.cells).map((td) => td.textContent));
    report.accessText = $('access-body').textContent;
    report.detailsText = $('details-body').querySelector('dl').textContent;
    report.legend = Array.from(document.querySelectorAll('#legend .key')).map((k) => k.textContent);
    report.maxRowsInPage = map.maxRowsInPage();
    report.renderMs = Math.round(map.readyMs());
  } catch (error) {
    report.errors.push(String(error && error.stack || error));
  }
  const out = document.createElement('pre');
  out.id = 'ccm-selftest';
  out.textContent = JSON.stringify(report);
  $('top').append(out);
  document.body.dataset.selftest = report.errors.length ? 'error' : 'done';
}

// Parts of the fragment are read one by one, as the map reads them: one that decodes to no text
// stands in the way of none of the others.
const parts = location.hash.slice(1).split('&').map((part) => {
  try {
    return decodeURIComponent(part);
  } catch (error) {
    return null;
  }
});
if (parts.includes('selftest')) {
  if (window.ccmMap) {
    selfTest(window.ccmMap);
  } else {
    document.body.dataset.selftest = 'error';
  }
}
})();
