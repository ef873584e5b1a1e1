// The map of a script package that `ccm inspect --html` writes. Everything it shows comes from two
// blocks of the page itself: the JSON document that `ccm inspect --json` prints (#ccm-inspect) and
// the package's bytes (#ccm-bytes, base64). It reads nothing else and fetches nothing.
//
// The URL fragment #select=ID selects an element, command, entry or problem on load (ID as in the
// tree's data-item, e.g. el-3F36, cmd-2, ace-1, prob-0). The page's own checks (selftest.js) are
// not part of it: the browser tests add them to the pages they open, and read what the map has
// drawn through window.ccmMap.
(function() {
'use strict';

const ROW = 16;            // bytes per hex row
const ROW_PX = 20;         // the height of a row, as the style sheet sets it
const OVERSCAN = 10;       // rows drawn above and below the visible ones
const GHOST_MAX = 4096;    // bytes past the end of the file that the map draws at most
const PAGE = 100;          // commands per page of the command table
const TREE_OPEN_MAX = 24;  // command and entry lists longer than this start folded

const started = performance.now();
const $ = (id) => document.getElementById(id);

// ---- small helpers ------------------------------------------------------------------------

function h(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (key === 'class')
      node.className = value;
    else if (key === 'text')
      node.textContent = value;
    else if (key.startsWith('on'))
      node.addEventListener(key.slice(2), value);
    else
      node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

const ESCAPES = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  '\'': '&#39;'
};
const esc = (text) => String(text).replace(/[&<>"']/g, (c) => ESCAPES[c]);
const hex2 = (value) => value.toString(16).toUpperCase().padStart(2, '0');
const hexOffset = (value) => value.toString(16).toUpperCase().padStart(6, '0');
const plural = (count, one, many) => count + ' ' + (count === 1 ? one : (many || one + 's'));
const spaced = (hex) => (hex || '').replace(/(..)(?=.)/g, '$1 ');

function decodeBase64(text) {
  const binary = atob(text.replace(/\s+/g, ''));
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) out[i] = binary.charCodeAt(i);
  return out;
}

// ---- the data -----------------------------------------------------------------------------

const doc = JSON.parse($('ccm-inspect').textContent);
const bytes = decodeBase64($('ccm-bytes').textContent);
const size = bytes.length;

// The body's elements by their part, each as the document's "tag" (the library's tags:
// "scripts": "3F36").
const TAG = doc.tags;

// Each element tag has its own colour from the Okabe-Ito palette, which stays distinct under
// the common colour vision deficiencies; the legend names every colour, and headers differ
// from values by weight and underline as well as by shade. The document names the elements
// ("tagText", "longName").
const KINDS = {
  version: {cls: 'k-ver', colour: 'black'},
  [TAG.outer]: {cls: 'k-37', colour: 'orange'},
  [TAG.container]: {cls: 'k-3f50', colour: 'yellow'},
  [TAG.header]: {cls: 'k-3f31', colour: 'sky blue'},
  [TAG.scripts]: {cls: 'k-3f36', colour: 'bluish green'},
  [TAG.accessControl]: {cls: 'k-3f40', colour: 'reddish purple'},
  [TAG.scenario]: {cls: 'k-3f51', colour: 'blue'},
  [TAG.signature]: {cls: 'k-38', colour: 'vermillion'},
};
const SEVERITY = {
  error: {label: 'Error', mark: '\u2716', bit: 1, text: 'the library refuses the package here'},
  warning: {
    label: 'Warning',
    mark: '\u26A0',
    bit: 2,
    text: 'the device gets something other than the package says, or zeros are read past the data'
  },
  note: {label: 'Note', mark: '\u2139', bit: 4, text: 'bytes the library ignores and the like'},
};

// Selectable things: the version byte, elements, commands, list entries, problems. Each has a
// byte range [start, end) in the file's offsets (end may lie past the file: zeros are read there).
const items = new Map();
// Coloured runs of bytes, painted outermost first so that the innermost owner wins.
const regions = [];

function addItem(id, fields) {
  const item = Object.assign({id, parent: null, problems: []}, fields);
  items.set(id, item);
  return item;
}
function addRegion(start, end, item, part, kind, extra) {
  if (end > start) regions.push(Object.assign({start, end, item, part, kind, alt: 0}, extra));
}

if (doc.version) {
  const item = addItem('version', {
    kind: 'version',
    tag: 'version',
    start: 0,
    end: 1,
    label: 'version ' + doc.version.hex,
    detail: doc.version.accepted ? 'LCCM v3.1' : 'not LCCM v3.1 (' + doc.version.expected + ')',
  });
  addRegion(0, 1, item, 'header', 'version');
}

function addElement(element, parent) {
  const item = addItem('el-' + element.tag, {
    kind: 'element',
    tag: element.tag,
    element,
    parent,
    start: element.offset,
    end: element.valueOffset + element.valueLength,
    label: element.tagText + ' ' + element.name,
  });
  const kind = KINDS[element.tag] ? element.tag : 'version';
  addRegion(element.offset, element.valueOffset, item, 'header', kind);
  addRegion(element.valueOffset, element.valueOffset + element.valueLength, item, 'value', kind);
  item.children = element.children.map((child) => addElement(child, item));
  return item;
}
const roots = doc.elements.map((element) => addElement(element, null));

const commands = doc.scripts ? doc.scripts.commands : [];
if (doc.scripts) {
  const scriptsItem = items.get('el-' + TAG.scripts);
  const base = doc.scripts.element.valueOffset;
  // The command walk reads the stream alone: past it come zeros, not the package's next bytes,
  // so a command's run on the map stops where the stream stops.
  const streamEnd = doc.scripts.stream[1];
  scriptsItem.commands = commands.map((command) => {
    const start = command.range[0];
    const valueStart = command.valueRange[0];
    const end = Math.min(command.range[1], streamEnd);
    const item = addItem('cmd-' + command.index, {
      kind: 'command',
      tag: TAG.scripts,
      command,
      parent: scriptsItem,
      start,
      end,
      label: 'command ' + command.index,
    });
    const alt = command.index % 2;
    addRegion(start, Math.min(valueStart, streamEnd), item, 'header', TAG.scripts, {alt});
    addRegion(
        valueStart, Math.min(command.valueRange[1], streamEnd), item, 'value', TAG.scripts, {alt});
    return item;
  });
}

const access = doc.accessControl;
if (access) {
  const listItem = items.get('el-' + TAG.accessControl);
  const listEnd = access.element.valueOffset + access.element.valueLength;
  const head = addItem('acl-head', {
    kind: 'list head',
    tag: TAG.accessControl,
    parent: listItem,
    start: access.headRange[0],
    end: access.headRange[1],
    label: 'list head: count ' + access.count,
  });
  addRegion(
      access.headRange[0], Math.min(access.headRange[1], listEnd), head, 'header',
      TAG.accessControl);
  listItem.entries = access.entries.map((entry) => {
    const item = addItem('ace-' + entry.index, {
      kind: 'entry',
      tag: TAG.accessControl,
      entry,
      parent: listItem,
      start: entry.range[0],
      end: entry.range[1],
      label: 'entry ' + entry.index + (entry.matches ? ' (matches)' : ''),
    });
    const alt = entry.index % 2;
    const extra = {alt, match: entry.matches};
    addRegion(
        entry.headRange[0], Math.min(entry.headRange[1], listEnd), item, 'header',
        TAG.accessControl, extra);
    addRegion(
        entry.cplcRange[0], Math.min(entry.cplcRange[1], listEnd), item, 'value', TAG.accessControl,
        extra);
    return item;
  });
}

const problemItems = doc.problems.map((problem, index) => {
  const item = addItem('prob-' + index, {
    kind: 'problem',
    problem,
    start: problem.offset,
    end: problem.offset + Math.max(problem.length, 1),
    label: SEVERITY[problem.severity].label + ': ' + problem.message,
  });
  // A follow-on problem is shown under its cause; only the others have a badge in the tree.
  // The deciding problem keeps its place on top, though it names the problem it rests on.
  const owner = problem.element ? items.get('el-' + problem.element) : null;
  if (owner && (problem.cause === null || problem.decisive)) owner.problems.push(item);
  return item;
});
// The problems that follow from each problem, by index (the deciding one is shown on top).
const followers = doc.problems.map(() => []);
doc.problems.forEach((problem, index) => {
  if (problem.cause !== null && !problem.decisive) followers[problem.cause].push(index);
});

// The map covers the file and, past its end, the zeros that declared lengths reach into.
let reach = size;
for (const item of items.values()) reach = Math.max(reach, item.end);
const extent = Math.min(reach, size + GHOST_MAX);
const rowCount = Math.max(1, Math.ceil(extent / ROW));

const owner = new Int32Array(extent).fill(-1);
regions.forEach((region, index) => owner.fill(index, region.start, Math.min(region.end, extent)));
const problemMask = new Uint8Array(extent);
for (const item of problemItems) {
  for (let o = item.start; o < Math.min(item.end, extent); ++o) {
    problemMask[o] |= SEVERITY[item.problem.severity].bit;
  }
}
// Labels in the hex view's last column: where each thing begins.
const starts = new Map();
const begun = new Set();
for (const region of regions) {
  if (begun.has(region.item) || region.start >= extent) continue;
  begun.add(region.item);
  const list = starts.get(region.start) || [];
  list.push(region);
  starts.set(region.start, list);
}

// ---- selection ----------------------------------------------------------------------------

const state = {
  selection: null,
  selected: null,
  commandPage: 0
};

function inSelection(o) {
  const s = state.selection;
  return s !== null && o >= s.start && o < s.end;
}

function select(id, options) {
  const item = items.get(id);
  if (!item) return false;
  const scroll = !options || options.scroll !== false;
  state.selection = item.start < extent ?
      {start: item.start, end: Math.min(Math.max(item.end, item.start + 1), extent)} :
      null;
  state.selected = item;
  for (const node of document.querySelectorAll('[aria-current="true"]')) {
    node.removeAttribute('aria-current');
  }
  for (const node of document.querySelectorAll('[data-item="' + id + '"]')) {
    node.setAttribute('aria-current', 'true');
  }
  if (item.kind === 'command') showCommandPage(Math.floor(item.command.index / PAGE), id);
  if (scroll && state.selection) scrollToOffset(item.start);
  renderHex();
  const node = document.querySelector('#tree [data-item="' + id + '"]');
  if (node && options && options.revealInTree) {
    for (let d = node.closest('details'); d; d = d.parentElement.closest('details')) d.open = true;
    node.scrollIntoView({block: 'nearest'});
  }
  $('status').textContent = describeSelection(item);
  return true;
}

function describeSelection(item) {
  if (item.start >= extent) {
    return 'Selected ' + item.label + ': offset ' + item.start + ' lies past what the map draws ' +
        '(the file and ' + plural(extent - size, 'byte') + ' of zeros after it)';
  }
  const length = item.end - item.start;
  const past = item.end > size ? '; ' + (item.end - Math.max(item.start, size)) +
          ' of them past the end of the file, read as 00' :
                                 '';
  return 'Selected ' + item.label + ': offsets ' + item.start + ' to ' + (item.end - 1) + ' (' +
      plural(length, 'byte') + past + ')';
}

// ---- the hex view (only the rows in sight are in the page) --------------------------------

const hexview = $('hexview');
const hexrows = $('hexrows');
$('hexspace').style.height = rowCount * ROW_PX + 'px';
if (reach > extent) {
  hexview.before(
      h('p', {class: 'cut'},
        'Declared lengths reach ' + plural(reach - size, 'byte') +
            ' past the end of the file (to offset ' + (reach - 1) + '); the map draws the first ' +
            GHOST_MAX + ' of them, which the library reads as zeros.'));
}
hexview.style.height = 'min(62vh, ' + (rowCount * ROW_PX + 4) + 'px)';
let renderedFirst = -1;
let renderedLast = -1;
let maxRowsInPage = 0;

function scrollToOffset(offset) {
  const row = Math.floor(offset / ROW);
  hexview.scrollTop = Math.max(0, (row - 2) * ROW_PX);
}

// The classes of byte o that a run of bytes shares: its element and part, shade, whether it lies
// past the file or is never read, its problems, the selection and the selection's top and bottom
// edges. (The selection's left and right edges are the run's own.)
function byteClasses(o) {
  let cls = '';
  const index = owner[o];
  if (index >= 0) {
    const region = regions[index];
    cls += KINDS[region.kind].cls + (region.part === 'header' ? ' h' : ' v');
    if (region.alt) cls += ' alt';
    if (region.match) cls += ' match';
  } else if (o < size) {
    cls += 'unread';
  }
  if (o >= size) cls += ' past';
  const mask = problemMask[o];
  if (mask & 1)
    cls += ' p-refusal';
  else if (mask)
    cls += ' p-other';
  if (inSelection(o)) {
    const s = state.selection;
    cls += ' sel';
    if (o - ROW < s.start) cls += ' st';
    if (o + ROW >= s.end) cls += ' sb';
  }
  return cls;
}

// The runs of one row: bytes side by side that share their classes, so no boundary of an element,
// a command, a problem or the selection falls inside one. Each becomes one element with one text
// node, in the hex and the ASCII column alike.
function rowRuns(first) {
  const runs = [];
  const end = Math.min(first + ROW, extent);
  for (let o = first; o < end; ++o) {
    const cls = byteClasses(o);
    const last = runs[runs.length - 1];
    if (last && last.cls === cls) {
      last.count += 1;
    } else {
      runs.push({start: o, count: 1, cls});
    }
  }
  const s = state.selection;
  for (const run of runs) {
    if (!inSelection(run.start)) continue;
    const lastByte = run.start + run.count - 1;
    if (run.start % ROW === 0 || run.start - 1 < s.start) run.cls += ' sl';
    if (lastByte % ROW === ROW - 1 || lastByte + 1 >= s.end) run.cls += ' sr';
  }
  return runs;
}

function runElement(tag, cls, run, text) {
  const node = document.createElement('span');
  node.className = cls;
  node.dataset.o = run.start;
  node.dataset.n = run.count;
  node.textContent = text;
  return node;
}

// A row element: the offset, the hex and ASCII runs, the labels of what starts on it.
function newRow() {
  const row = document.createElement('div');
  row.className = 'row';
  for (const cls of ['off', 'bytes', 'ascii', 'marks']) {
    const part = document.createElement('span');
    part.className = cls;
    row.append(part);
  }
  return row;
}

function drawRow(element, row) {
  const first = row * ROW;
  element.style.top = row * ROW_PX + 'px';
  const [off, hexPart, asciiPart, marksPart] = element.children;
  const small = document.createElement('small');
  small.textContent = first;
  off.replaceChildren(hexOffset(first), small);
  const hexRuns = [];
  const asciiRuns = [];
  for (const run of rowRuns(first)) {
    let hexText = '';
    let asciiText = '';
    for (let o = run.start; o < run.start + run.count; ++o) {
      const value = o < size ? bytes[o] : 0;
      hexText += hex2(value) + ' ';
      asciiText += value >= 0x20 && value < 0x7F ? String.fromCharCode(value) : '.';
    }
    const cls = run.cls ? ' ' + run.cls : '';
    hexRuns.push(runElement('span', 'r' + cls, run, hexText));
    asciiRuns.push(runElement('span', 'q' + cls, run, asciiText));
  }
  hexPart.replaceChildren(...hexRuns);
  asciiPart.replaceChildren(...asciiRuns);
  const marks = [];
  for (let o = first; o < Math.min(first + ROW, extent); ++o) {
    for (const region of starts.get(o) || []) {
      const mark = document.createElement('span');
      mark.className = 'mark ' + KINDS[region.kind].cls;
      mark.textContent = '\u25B8' + markLabel(region);
      marks.push(mark);
    }
  }
  marksPart.replaceChildren(...marks);
}

function markLabel(region) {
  const item = region.item;
  if (item.kind === 'element') return item.label;
  if (item.kind === 'command') return 'cmd ' + item.command.index;
  if (item.kind === 'entry')
    return 'entry ' + item.entry.index + (item.entry.matches ? ' \u2713' : '');
  if (item.kind === 'list head') return 'count';
  return item.label;
}

// The rows in sight, and some above and below. A row that scrolls out of sight goes back to the
// pool and is drawn again, as another row, when one comes into sight; only those are drawn. A new
// selection draws the rows in sight anew.
const shownRows = new Map();  // row -> its element in the page
const rowPool = [];           // row elements out of the page, to be drawn again
let drawnSelection = null;

function renderHex() {
  const top = hexview.scrollTop;
  const height = hexview.clientHeight || 600;
  const first = Math.max(0, Math.floor(top / ROW_PX) - OVERSCAN);
  const last = Math.min(rowCount - 1, Math.ceil((top + height) / ROW_PX) + OVERSCAN);
  const selection = state.selection;
  const redraw = drawnSelection !== selection;
  drawnSelection = selection;
  for (const [row, element] of shownRows) {
    if (redraw || row < first || row > last) {
      shownRows.delete(row);
      element.remove();
      rowPool.push(element);
    }
  }
  const added = [];
  for (let row = first; row <= last; ++row) {
    if (shownRows.has(row)) continue;
    const element = rowPool.pop() || newRow();
    drawRow(element, row);
    shownRows.set(row, element);
    added.push(element);
  }
  if (added.length) hexrows.append(...added);
  renderedFirst = first;
  renderedLast = last;
  maxRowsInPage = Math.max(maxRowsInPage, shownRows.size);
}

hexview.addEventListener('scroll', () => renderHex(), {passive: true});

function regionAt(o) {
  return o >= 0 && o < extent && owner[o] >= 0 ? regions[owner[o]] : null;
}

// What a byte is, in words: its offset, its owner and the owner's parents, the problems on it.
function describeByte(o) {
  const parts = ['offset ' + o + ' (0x' + o.toString(16).toUpperCase() + ')'];
  parts.push(
      o < size ?
          'byte ' + hex2(bytes[o]) :
          'past the end of the file (' + plural(size, 'byte') + '): the library reads 00 here');
  const region = regionAt(o);
  if (region) {
    const item = region.item;
    const within = o - region.start;
    let text = item.label + ', ' + region.part + ' byte ' + (within + 1) + ' of ' +
        (region.end - region.start);
    if (item.kind === 'command') {
      const apdu = item.command.apdu;
      if (apdu && apdu.complete) {
        text += ' (' + apdu.cla + ' ' + apdu.ins + ' ' + apdu.p1 + ' ' + apdu.p2 +
            (apdu.instruction ? ' ' + apdu.instruction : '') + ')';
        const field = gpFieldAt(apdu.gp, o - item.command.valueRange[0]);
        if (field) text += ': ' + field;
      }
    } else if (item.kind === 'entry' && region.part === 'value') {
      const field =
          item.entry.fields.find((f) => within >= f.offset && within < f.offset + f.length);
      if (field) text += ': CPLC ' + field.name;
    }
    const chain = [];
    for (let p = item.parent; p; p = p.parent) chain.push(p.label);
    if (chain.length) text += ', inside ' + chain.join(', inside ');
    parts.push(text);
  } else if (o < size) {
    parts.push('not read by the library');
  }
  for (const item of problemItems) {
    if (o >= item.start && o < item.end) {
      parts.push(SEVERITY[item.problem.severity].label.toLowerCase() + ': ' + item.problem.message);
    }
  }
  return parts.join(' \u00B7 ');
}

// The GlobalPlatform field that byte `at` of a command belongs to, innermost first ("install
// parameters, C9 application specific parameters").
function gpFieldAt(gp, at) {
  if (!gp) return null;
  const names = [];
  let fields = gp.fields;
  for (;;) {
    const field = fields.find((f) => at >= f.offset && at < f.offset + Math.max(f.length, 1));
    if (!field) break;
    names.push(field.name + (field.text ? ' (' + field.text + ')' : ''));
    fields = field.fields;
  }
  return names.length ? names.join(', ') : null;
}

// The byte under the pointer: runs are as wide as their bytes, one after another.
function byteAt(event) {
  const run = event.target.closest('[data-o]');
  if (!run) return null;
  const start = Number(run.dataset.o);
  const count = Number(run.dataset.n || 1);
  const box = run.getBoundingClientRect();
  const index = box.width > 0 ? Math.floor((event.clientX - box.left) / (box.width / count)) : 0;
  return {run, offset: start + Math.min(count - 1, Math.max(0, index))};
}

let hovered = -1;
function hover(event) {
  const at = byteAt(event);
  if (!at || (at.offset === hovered && event.type === 'mousemove')) return;
  hovered = at.offset;
  const text = describeByte(at.offset);
  at.run.title = text;
  $('status').textContent = text;
}
hexrows.addEventListener('mouseover', hover);
hexrows.addEventListener('mousemove', hover);
hexrows.addEventListener('click', (event) => {
  const at = byteAt(event);
  const region = at ? regionAt(at.offset) : null;
  if (region) select(region.item.id, {scroll: false, revealInTree: true});
});

// ---- header, verdict, problems ------------------------------------------------------------

function renderTop() {
  $('title').textContent = 'Map of ' + doc.file;
  const version = doc.version ? 'version byte ' + doc.version.hex : 'no version byte';
  $('summary').textContent = plural(doc.size, 'byte') + ', ' + version + ', body of ' +
      plural(doc.body.length, 'byte') + '; ' + plural(commands.length, 'command') +
      '; CPLC dates read against ' + doc.referenceDate + '.';
  const verdict = doc.verdict;
  const box = $('verdict');
  const warnings = doc.problems.filter((p) => p.severity === 'warning').length;
  box.className = verdict.accepted ? (warnings ? 'accepted warned' : 'accepted') : 'refused';
  // The same sentence the text opens with: the decision and the problem it rests on.
  const sentence = verdict.sentence.charAt(0).toUpperCase() + verdict.sentence.slice(1);
  box.textContent = (verdict.accepted ? (warnings ? '\u26A0 ' : '\u2714 ') : '\u2716 ') +
      sentence + '.';

  const list = $('problem-list');
  $('problems-heading').textContent =
      doc.problems.length ? 'Problems (' + doc.problems.length + ')' : 'Problems: none';
  if (!doc.problems.length) {
    list.append(h('li', {class: 'none'}, 'The library reads this package without a problem.'));
  }
  // Each problem with the problems that follow from it folded under it.
  const entryOf = (index) => {
    const item = problemItems[index];
    const problem = item.problem;
    const severity = SEVERITY[problem.severity];
    const range = problem.length ?
        'offset ' + problem.offset + ', ' + plural(problem.length, 'byte') :
        'offset ' + problem.offset;
    const follow = followers[index];
    return h('li', {class: 'problem ' + problem.severity + (problem.decisive ? ' decisive' : ''),
                    'data-item': item.id},
          h('span', {class: 'sev', title: severity.text}, severity.mark + ' ' + severity.label),
          problem.decisive ? h('strong', {class: 'decides'}, 'decides') : null,
          problem.element ? h('code', {class: 'tag'}, problem.element) : null,
          h('span', {class: 'message'}, problem.message),
          h('span', {class: 'library'},
            'The library: ' + problem.library.replace(/^the library /i, '') +
                (problem.endCode !== null ? ' \u2192 end code ' + problem.endCode : '') + '.'),
          problem.log.length ?
              h('pre', {class: 'logged'}, problem.log.map((line) => 'logged: ' + line).join('\n')) :
              null,
          h('a', {
            class: 'bytes',
            href: '#select=' + item.id,
            'data-item': item.id,
            onclick: (event) => {
              event.preventDefault();
              select(item.id);
            },
          },
            '\u2192 ' + range),
          problem.decisive && problem.cause !== null ?
              h('p', {class: 'rests'}, 'It follows from ',
                h('a', {
                  href: '#select=prob-' + problem.cause,
                  'data-item': 'prob-' + problem.cause,
                  onclick: (event) => {
                    event.preventDefault();
                    select('prob-' + problem.cause);
                  },
                },
                  'problem ' + problem.cause),
                ', below: ' + doc.problems[problem.cause].message + '.') :
              null,
          !problem.decisive && doc.problems.length && doc.problems[0].decisive &&
                  doc.problems[0].cause === index ?
              h('p', {class: 'rests'}, 'The refusal above follows from it.') :
              null,
          follow.length ?
              h('details', {class: 'follows'},
                h('summary', null,
                  plural(follow.length, 'problem') +
                      (follow.length === 1 ? ' follows from it' : ' follow from it')),
                h('ol', null, follow.map(entryOf))) :
              null);
  };
  doc.problems.forEach((problem, index) => {
    if (problem.cause === null || problem.decisive) list.append(entryOf(index));
  });
}

// ---- tree ---------------------------------------------------------------------------------

function swatch(kind) {
  return h('span', {class: 'sw ' + KINDS[kind].cls, 'aria-hidden': 'true'});
}

function nodeButton(item, kind, main, detail) {
  const badges = item.problems.map(
      (p) =>
          h('span', {
            class: 'badge ' + p.problem.severity,
            title: p.problem.message,
          },
            SEVERITY[p.problem.severity].mark + ' ' + SEVERITY[p.problem.severity].label));
  return h(
      'button', {
        class: 'node',
        type: 'button',
        'data-item': item.id,
        'data-tag': item.tag,
        onclick: () => select(item.id),
      },
      swatch(kind), h('span', {class: 'name'}, main), h('small', null, detail), badges);
}

function elementDetail(element) {
  const form = element.lengthForm === 'short' ? 'short form' :
      element.lengthForm === 'none' ? 'length byte ' + element.lengthByte + ' is no length' :
                                      element.lengthForm + ' form';
  const missing = element.valueLength - element.valueInFile;
  return '@' + element.offset + ' \u00B7 header ' + element.headerLength + ' (' + form +
      ') \u00B7 value ' + element.valueLength + (missing ? ', ' + missing + ' past the file' : '');
}

function elementNode(item) {
  const element = item.element;
  const kind = KINDS[element.tag] ? element.tag : 'version';
  const li = h(
      'li', null, nodeButton(item, kind, item.label, elementDetail(element)));
  const children = [];
  for (const child of item.children) children.push(elementNode(child));
  if (item.commands && item.commands.length) {
    children.push(foldedList(
        plural(item.commands.length, 'command'), item.commands.map((c) => commandNode(c)),
        item.commands.length <= TREE_OPEN_MAX));
  }
  if (item.entries) {
    const nodes =
        [h('li', null,
           nodeButton(
               items.get('acl-head'), TAG.accessControl, 'list head, count ' + access.count,
               '@' + items.get('acl-head').start + ' \u00B7 2 bytes not read, then the count'))];
    for (const entry of item.entries) nodes.push(entryNode(entry));
    children.push(foldedList(
        plural(item.entries.length, 'entry', 'entries'), nodes,
        item.entries.length <= TREE_OPEN_MAX));
  }
  if (children.length) li.append(h('ul', null, children));
  return li;
}

function foldedList(summary, nodes, open) {
  return h('li', null, h('details', {open}, h('summary', null, summary), h('ul', null, nodes)));
}

function commandNode(item) {
  const c = item.command;
  const apdu = c.apdu;
  const name = apdu && apdu.complete ? (apdu.instruction || 'INS ' + apdu.ins) : 'no APDU header';
  return h(
      'li', null,
      nodeButton(
          item, TAG.scripts, 'command ' + c.index + ' ' + name,
          '@' + item.start + ' \u00B7 ' + c.lengthForm + ' \u00B7 ' +
              plural(c.valueLength, 'byte') +
              (c.zerosRead ? ', ' + c.zerosRead + ' read as zero' : '')));
}

function entryNode(item) {
  const e = item.entry;
  return h(
      'li', null,
      nodeButton(
          item, TAG.accessControl,
          'entry ' + e.index + ': ' + e.status + (e.matches ? ' \u2713' : ''),
          '@' + e.offset + ' \u00B7 CPLC ' + e.cplc.slice(0, 12) + '\u2026'));
}

function renderTree() {
  const list = h('ul', {class: 'tree'});
  if (items.has('version')) {
    const item = items.get('version');
    list.append(h('li', null, nodeButton(item, 'version', item.label, '@0 \u00B7 ' + item.detail)));
  }
  for (const root of roots) list.append(elementNode(root));
  if (!roots.length) list.append(h('li', {class: 'none'}, 'No element was found.'));
  $('tree').append(list);
}

function renderLegend() {
  const used = new Set(regions.map((r) => r.kind));
  const legend = $('legend');
  for (const [kind, info] of Object.entries(KINDS)) {
    if (!used.has(kind)) continue;
    const element = kind === 'version' ? null : items.get('el-' + kind).element;
    legend.append(
        h('span', {class: 'key'}, h('span', {class: 'b ' + info.cls + ' h'}, 'hd'),
          h('span', {class: 'b ' + info.cls + ' v'}, 'va'),
          ' ' + (element ? element.tagText + ' ' + element.longName : 'version byte') + ' (' +
              info.colour + ')'));
  }
  legend.append(
      h('span', {class: 'key'}, h('span', {class: 'b unread'}, '00'), ' not read (grey)'),
      h('span', {class: 'key'}, h('span', {class: 'b past'}, '00'),
        ' past the end of the file: read as zero (dashed)'),
      h('span', {class: 'key'}, h('span', {class: 'b p-refusal'}, '00'), ' error (hatched)'),
      h('span', {class: 'key'}, h('span', {class: 'b p-other'}, '00'),
        ' other problem (wavy line)'),
      h('span', {class: 'key'}, h('span', {class: 'b sel st sb sl sr'}, '00'),
        ' selected (outlined)'),
      h('span', {class: 'key hint'},
        'Bold underlined bytes are headers (tag and length), plain ones values; alternate commands and entries alternate shades.'));
  let cols = '';
  for (let i = 0; i < ROW; ++i) cols += hex2(i) + ' ';
  $('hex-head').replaceChildren(h('span', {class: 'off'}, 'offset'),
                                h('span', {class: 'bytes'}, h('span', {class: 'r'}, cols)),
                                h('span', {class: 'ascii'}, h('span', {class: 'q'}, 'ASCII')),
                                h('span', {class: 'marks'}, 'starts here'));
}

// ---- commands -----------------------------------------------------------------------------

function showCommandPage(page, highlight) {
  const pages = Math.max(1, Math.ceil(commands.length / PAGE));
  state.commandPage = Math.min(Math.max(0, page), pages - 1);
  const first = state.commandPage * PAGE;
  const last = Math.min(commands.length, first + PAGE);
  const pager = $('commands-pager');
  pager.textContent = '';
  if (pages > 1) {
    pager.append(
        h('button', {
          type: 'button',
          disabled: state.commandPage === 0,
          onclick: () => showCommandPage(state.commandPage - 1)
        },
          '\u25C0 previous'),
        h('span', null,
          ' commands ' + first + ' to ' + (last - 1) + ' of ' + commands.length + ' '),
        h('button', {
          type: 'button',
          disabled: state.commandPage === pages - 1,
          onclick: () => showCommandPage(state.commandPage + 1)
        },
          'next \u25B6'));
  }
  const body = $('command-table').tBodies[0];
  body.textContent = '';
  for (let i = first; i < last; ++i) body.append(commandRow(commands[i]));
  if (highlight) {
    for (const row of body.querySelectorAll('[data-item="' + highlight + '"]')) {
      row.setAttribute('aria-current', 'true');
    }
  }
}

// A GlobalPlatform command's fields, as the text writes them: "instance AID A000...; privileges
// 00 (none); install parameters: C9 (application specific parameters, empty)".
function gpFieldText(field) {
  if (!field.fields.length) {
    return field.name + (field.hex ? ' ' + field.hex : '') + (field.text ? ' (' + field.text + ')' : '');
  }
  return field.name + (field.text && field.text !== 'none' ? ' (' + field.text + ')' : '') + ': ' +
      field.fields.map(gpFieldText).join(', ');
}
function gpText(gp) {
  const parts = gp.fields.map(gpFieldText);
  if (gp.problem) parts.push('the data does not read on: ' + gp.problem);
  return parts.join('; ');
}

function commandRow(c) {
  const id = 'cmd-' + c.index;
  const a = c.apdu || {};
  const cell = (value, cls) =>
      h('td', {class: cls}, value === null || value === undefined ? '\u2013' : value);
  let data;
  if (c.hex === null)
    data = '(' + plural(c.valueLength, 'byte') + ': too long to keep)';
  else
    data = c.hex.length > 64 ? c.hex.slice(0, 64) + '\u2026' : c.hex || '(empty)';
  const flags = [];
  if (a.complete) {
    if (a.channel) flags.push('channel ' + a.channel);
    if (a.secureMessaging) flags.push('secure messaging');
    if (a.chaining) flags.push('chaining');
  }
  const scriptsItem = items.get('el-' + TAG.scripts);
  const problems = scriptsItem ?
      scriptsItem.problems.filter(
          (p) => p.start >= items.get(id).start &&
              p.start < Math.max(items.get(id).end, items.get(id).start + 1)) :
      [];
  return h(
      'tr', {
        'data-item': id,
        tabindex: 0,
        onclick: () => select(id),
        onkeydown: (event) => {
          if (event.key === 'Enter') select(id);
        },
      },
      cell(c.index), cell(c.offset), cell(c.lengthForm + ' (' + c.lengthByte + ')'),
      cell(c.headerLength),
      cell(c.valueLength + (c.zerosRead ? ' (' + c.zerosRead + ' zeros)' : '')),
      cell(a.cla, 'mono'), cell(a.ins, 'mono'), cell(a.p1, 'mono'), cell(a.p2, 'mono'), cell(a.lc),
      cell(a.le), cell(a.case ? a.case +(a.extended ? ' extended' : '') : null),
      cell(a.complete ? (a.instruction || 'unnamed INS ' + a.ins) : null, 'ins'),
      cell(a.complete ? a.class + (flags.length ? ', ' + flags.join(', ') : '') : null),
      h('td', {class: 'mono data', title: c.hex || ''}, data,
        a.gp && (a.gp.fields.length || a.gp.problem) ? h('div', {class: 'gp'}, gpText(a.gp)) :
                                                        null,
        a.note ? h('div', {class: 'cnote'}, a.note) : null,
        problems.map(
            (p) =>
                h('div', {class: 'cnote ' + p.problem.severity},
                  SEVERITY[p.problem.severity].mark + ' ' + p.problem.message))));
}

function renderCommands() {
  const summary = $('commands-summary');
  if (!doc.scripts) {
    summary.textContent = 'No scripts element was found, so there are no commands.';
    return;
  }
  const s = doc.scripts;
  summary.textContent = 'The ' + s.element.longName + ' (' + s.element.tagText + ' at offset ' +
      s.element.offset + ') holds ' + plural(s.streamLength, 'byte') + ' walked as ' +
      plural(commands.length, 'command') + '. The library ' +
      (doc.verdict.accepted ? 'gives the device ' + plural(doc.verdict.commands.length, 'command') :
                              'gives the device none: it refuses the package') +
      '. Click a row to see its bytes.';
  const table = $('command-table');
  table.append(
      h('thead', null,
        h('tr', null,
          [
            '#', 'offset', 'length form', 'header', 'length', 'CLA', 'INS', 'P1', 'P2', 'Lc', 'Le',
            'case', 'instruction', 'class', 'data'
          ].map((t) => h('th', {scope: 'col'}, t)))),
      h('tbody'));
  showCommandPage(0);
}

// ---- access control and CPLC --------------------------------------------------------------

function cplcTable(fields, base, entryId) {
  return h(
      'table', {class: 'cplc'},
      h('thead', null,
        h('tr', null, ['field', 'bytes', 'hex', 'reading'].map((t) => h('th', {scope: 'col'}, t)))),
      h('tbody', null, fields.map((f) => {
        let reading = '';
        if (f.date) {
          reading = f.date.state === 'date' ? f.date.date :
              f.date.state === 'not set'    ? 'not set' :
                                              'not a date: ' + f.date.note;
        }
        const attrs = {};
        if (base !== null) {
          const id = 'cplc-' + entryId + '-' + f.key;
          if (!items.has(id)) {
            addItem(id, {
              kind: 'CPLC field',
              tag: TAG.accessControl,
              start: base + f.offset,
              end: base + f.offset + f.length,
              label: f.name + ' of ' + entryId.replace('ace-', 'entry '),
              parent: items.get(entryId)
            });
          }
          attrs['data-item'] = id;
          attrs.tabindex = 0;
          attrs.onclick = () => select(id);
        }
        return h(
            'tr', attrs, h('td', null, f.name),
            h('td', null, f.offset + (f.length > 1 ? '\u2013' + (f.offset + f.length - 1) : '')),
            h('td', {class: 'mono'}, spaced(f.hex)),
            h('td', {class: f.date && f.date.state === 'invalid' ? 'invalid' : null}, reading));
      })));
}

// The names of the CPLC fields in which the entry differs from the given CPLC (the document says
// which, by key), or null without a CPLC.
function differingFields(entry) {
  if (entry.differs === null) return null;
  return entry.differs.map((key) => {
    const field = entry.fields.find((f) => f.key === key);
    return field ? field.name : key;
  });
}

function renderAccess() {
  const body = $('access-body');
  const given = doc.cplc ?
      'The given CPLC (' + doc.cplc.source + '): ' + spaced(doc.cplc.hex) + '.' :
      'No CPLC was given (--cplc).';
  if (!access) {
    const present = items.get('el-' + TAG.accessControl);
    body.append(
        h('p', null,
          present ? 'The ' + present.element.longName + ' (' + present.element.tagText +
                  ' at offset ' + present.start + ') is empty: every device gets the commands. ' :
                    'The package carries no access control list: every device gets the commands. ',
          given));
    if (doc.cplc) {
      body.append(
          h('h3', null, 'The given CPLC, field by field'), cplcTable(doc.cplc.fields, null, null));
    }
    return;
  }
  const match = access.match;
  body.append(
      h('p', null,
        access.element.tagText + ' at offset ' + access.element.offset + ' lists ' +
            plural(access.count, 'entry', 'entries') + ' (count byte ' + hex2(access.count) +
            '). ' + given + ' ',
        h('strong', null,
          match !== null ? 'It matches entry ' + match + '.' :
              doc.cplc   ? 'It matches no entry.' :
                           'Without it the library refuses the package.')));
  body.append(
      h('div', {class: 'table-wrap'},
        h('table', {class: 'entries'},
          h('thead', null,
            h('tr', null,
              ['#', 'offset', 'bytes 2 and 3', 'status', 'differs from the given CPLC in', 'CPLC']
                  .map((t) => h('th', {scope: 'col'}, t)))),
          h('tbody', null, access.entries.map((e) => {
            const diff = differingFields(e);
            return h(
                'tr', {
                  'data-item': 'ace-' + e.index,
                  tabindex: 0,
                  onclick: () => select('ace-' + e.index),
                  class: e.matches ? 'match' : null
                },
                h('td', null, e.index), h('td', null, e.offset),
                h('td', {class: 'mono'},
                  e.deviceInfo + ' ' + e.cplcInfo +
                      (e.status === 'malformed' ? ' (the library refuses the list here)' : '') +
                      (e.fits ? '' : ', cut short')),
                h('td', null, (e.matches ? '\u2713 ' : '') + e.status),
                h('td', null,
                  diff === null   ? '\u2013' :
                      diff.length ? diff.join(', ') :
                                    'nothing'),
                h('td', {class: 'mono data'}, e.cplc));
          })))));
  if (match !== null) {
    const entry = access.entries.find((e) => e.index === match);
    body.append(
        h('h3', null, 'CPLC of entry ' + match + ', the matching entry'),
        cplcTable(entry.fields, entry.cplcRange[0], 'ace-' + match));
  } else if (doc.cplc) {
    body.append(
        h('h3', null, 'The given CPLC, field by field (it matches no entry)'),
        cplcTable(doc.cplc.fields, null, null));
  }
}

function renderDetails() {
  const body = $('details-body');
  const rows = [];
  if (doc.scenario) {
    const s = doc.scenario;
    rows.push([
      'Scenario',
      s.element.tagText + ' at offset ' + s.element.offset + ': ' + (spaced(s.hex) || 'empty') +
          (s.number !== null ? ' = ' + s.number : '') +
          (s.starts ? ' \u2192 "' + s.starts + '"' : ': the library did not get to it')
    ]);
  } else {
    rows.push(['Scenario', items.has('el-' + TAG.scenario) ? 'empty: nothing is logged' : 'none']);
  }
  if (doc.signature) {
    const s = doc.signature;
    rows.push([
      'Signature',
      s.element.tagText + ' at offset ' + s.element.offset + ', ' + plural(s.element.valueLength, 'byte') + ': ' +
          (spaced(s.hex) || 'empty') + (s.hex.length / 2 < s.element.valueLength ? ' \u2026' : '')
    ]);
  } else {
    rows.push(['Signature', 'none found']);
  }
  rows.push(['End code', doc.verdict.endCode + ' (' + doc.verdict.meaning + ')']);
  body.append(
      h('dl', null, rows.map(([k, v]) => [h('dt', null, k), h('dd', {class: 'mono-ish'}, v)])));
  body.append(
      h('details', null,
        h('summary', null,
          'What the device gets: ' + plural(doc.verdict.commands.length, 'command text')),
        h('ol', {start: 0, class: 'mono texts'},
          doc.verdict.commands.map((t) => h('li', null, t || '(empty)')))));
  const log =
      doc.verdict.log
          .map((line) => (line.priority >= 6 ? 'E' : 'I') + '/' + line.tag + ': ' + line.text)
          .join('\n');
  body.append(
      h('details', null,
        h('summary', null, 'The library\'s log: ' + plural(doc.verdict.log.length, 'line')),
        h('pre', {class: 'log'}, log)));
}

// ---- start --------------------------------------------------------------------------------

let readyMs = 0;
try {
  if (size !== doc.size)
    throw new Error('the page holds ' + size + ' bytes, its document says ' + doc.size);
  renderTop();
  renderLegend();
  renderTree();
  renderCommands();
  renderAccess();
  renderDetails();
  renderHex();
  $('status').textContent =
      'Hover a byte to name its element and offset; click a node, a problem or a row to outline its bytes.';
  readyMs = performance.now() - started;
  document.body.dataset.ready = 'true';
} catch (error) {
  document.body.prepend(h('p', {class: 'fatal'}, 'The map could not be drawn: ' + error.message));
  document.body.dataset.ready = 'error';
}

// decodedPart answers a part of the fragment as text, or null when its percent signs encode no
// text ("%E0%A4%A"): a page opened from a mangled link ignores that part instead of failing.
function decodedPart(part) {
  try {
    return decodeURIComponent(part);
  } catch (error) {
    return null;
  }
}

function followFragment() {
  for (const part of location.hash.slice(1).split('&').map(decodedPart)) {
    if (part !== null && part.startsWith('select=')) select(part.slice(7), {revealInTree: true});
  }
}
// What the page's own checks read of the drawn map; nothing of the page itself uses it.
window.ccmMap = Object.freeze({
  ROW,
  ROW_PX,
  doc,
  size,
  extent,
  rowCount,
  renderHex,
  scrollToOffset,
  itemStart: (id) => (items.has(id) ? items.get(id).start : null),
  rendered: () => ({first: renderedFirst, last: renderedLast}),
  selection: () => state.selection,
  maxRowsInPage: () => maxRowsInPage,
  readyMs: () => readyMs,
});

followFragment();
window.addEventListener('hashchange', () => {
  const id = location.hash.startsWith('#select=') ? decodedPart(location.hash.slice(8)) : null;
  if (id !== null) select(id, {revealInTree: true});
});
})();
