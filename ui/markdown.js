// The Markdown of the model's replies, turned into DOM nodes.
//
// Safe by construction: every piece of text becomes a text node (textContent), never markup,
// so HTML in a reply shows as the text it is and nothing of it runs. The only attributes set
// from a reply are a link's href, and only for an absolute http, https or mailto URL as the
// browser's own URL parser reads it; any other link shows as its source text. Links open in a
// new tab without an opener or a referrer. Images are never loaded: an image shows as a link to
// it.
//
// What it reads: ATX headings (shown a level lower than written, below the page's own), fenced
// code blocks, block quotes, bullet and numbered lists (nested by indentation), tables with a
// delimiter row, thematic breaks and paragraphs, whose line breaks are kept; within them code
// spans, backslash escapes, links, autolinks in angle brackets, **strong**, *emphasis* (an
// underscore only at word edges, so snake_case stays as it is) and ~~struck~~ text.
//
// `tavikMarkdown.render(text)` gives a DocumentFragment.
'use strict';

window.tavikMarkdown = (() => {
  // Deeper nesting (of quotes and lists, or of emphasis) than this is shown as plain text, so
  // that no reply can make the renderer recurse without end.
  const MAX_DEPTH = 24;
  // A link's text and destination are looked for this far at most, which keeps a reply full of
  // unmatched brackets from costing time quadratic in its length.
  const MAX_LINK_TEXT = 1000;
  const MAX_LINK_DESTINATION = 2000;
  const SAFE_PROTOCOLS = new Set(['http:', 'https:', 'mailto:']);
  // Markdown's "# " is shown as <h3>: the page's own headings are h1 and h2.
  const HEADING_OFFSET = 2;

  const FENCE = /^( {0,3})(`{3,}|~{3,})(.*)$/;
  const HEADING = /^ {0,3}(#{1,6})(?:[ \t]+|$)(.*?)(?:[ \t]+#+)?[ \t]*$/;
  const RULE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
  const QUOTE = /^ {0,3}> ?/;
  const ITEM = /^( {0,3})([-*+]|\d{1,9}[.)])(?:([ \t]+)(.*)|$)/;
  const DELIMITER_ROW = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;
  const PUNCTUATION = /[!-/:-@[-`{-~]/;
  const WORD = /[\p{L}\p{N}]/u;
  const SPACE = /\s/;

  function node(tag, children = []) {
    const element = document.createElement(tag);
    for (const child of children) element.append(child);
    return element;
  }

  function text(value) { return document.createTextNode(value); }

  function blank(line) { return line.trim() === ''; }

  // ---- links ---------------------------------------------------------------------------------

  // The URL to link to, or null when the destination is not an absolute URL of a safe kind.
  function safeUrl(destination) {
    let url;
    try {
      url = new URL(destination);
    } catch {
      return null;
    }
    return SAFE_PROTOCOLS.has(url.protocol) ? url.href : null;
  }

  function link(href, children) {
    const a = node('a', children);
    a.setAttribute('href', href);
    a.setAttribute('target', '_blank');
    a.setAttribute('rel', 'noopener noreferrer');
    return a;
  }

  // ---- inline --------------------------------------------------------------------------------

  function runLength(source, at, char) {
    let end = at;
    while (source[end] === char) end += 1;
    return end - at;
  }

  // Reads "[text](destination "title")" from `at` (a "["): the text and the destination, and
  // where it ends; null when it is not a link.
  function readLink(source, at) {
    let depth = 0;
    let close = -1;
    for (let i = at; i < source.length && i - at <= MAX_LINK_TEXT; i += 1) {
      const c = source[i];
      if (c === '\\') {
        i += 1;
      } else if (c === '[') {
        depth += 1;
      } else if (c === ']') {
        depth -= 1;
        if (depth === 0) {
          close = i;
          break;
        }
      }
    }
    if (close < 0 || source[close + 1] !== '(') return null;
    let i = close + 2;
    while (source[i] === ' ') i += 1;
    let destination = '';
    if (source[i] === '<') {
      const end = source.indexOf('>', i + 1);
      if (end < 0 || end - i > MAX_LINK_DESTINATION) return null;
      destination = source.slice(i + 1, end);
      i = end + 1;
    } else {
      let parens = 0;
      const start = i;
      for (; i < source.length && i - start <= MAX_LINK_DESTINATION; i += 1) {
        const c = source[i];
        if (SPACE.test(c)) break;
        if (c === '(') parens += 1;
        if (c === ')') {
          if (parens === 0) break;
          parens -= 1;
        }
      }
      destination = source.slice(start, i);
    }
    while (source[i] === ' ') i += 1;
    const quote = source[i];
    if (quote === '"' || quote === '\'') {
      const end = source.indexOf(quote, i + 1);
      if (end < 0) return null;
      i = end + 1;
      while (source[i] === ' ') i += 1;
    }
    if (source[i] !== ')') return null;
    return {label: source.slice(at + 1, close), destination, end: i + 1};
  }

  // Whether the delimiter run at `at` may close emphasis opened with `mark`.
  function closes(source, at, mark) {
    const before = source[at - 1];
    if (before === undefined || SPACE.test(before)) return false;
    if (mark[0] === '_') {
      const after = source[at + mark.length];
      if (after !== undefined && WORD.test(after)) return false;
    }
    return true;
  }

  // The next place after `from` that closes `mark`, or -1. A single "*" or "_" skips longer
  // runs of its character, which belong to strong emphasis inside it.
  function findCloser(source, from, mark) {
    const char = mark[0];
    for (let i = source.indexOf(char, from); i >= 0; i = source.indexOf(char, i + 1)) {
      if (source[i - 1] === '\\') continue;
      const run = runLength(source, i, char);
      if (mark.length === 1 && run > 1) {
        i += run - 1;
        continue;
      }
      if (run >= mark.length && closes(source, i, mark)) return i;
      i += run - 1;
    }
    return -1;
  }

  // The inline nodes of a paragraph's (or a cell's, or a heading's) text.
  function inline(source, depth = 0, inLink = false) {
    if (depth > MAX_DEPTH) return [text(source)];
    const out = [];
    let buffer = '';
    const flush = () => {
      if (buffer !== '') out.push(text(buffer));
      buffer = '';
    };
    // Once no closer of a kind is found from some point, none is found from later points
    // either: remembering that keeps unmatched delimiters linear.
    const noCloserFrom = new Map();
    const closerOf = (from, key, find) => {
      if (noCloserFrom.has(key) && from >= noCloserFrom.get(key)) return -1;
      const found = find();
      if (found < 0) noCloserFrom.set(key, from);
      return found;
    };

    let i = 0;
    while (i < source.length) {
      const c = source[i];
      if (c === '\\' && i + 1 < source.length && PUNCTUATION.test(source[i + 1])) {
        buffer += source[i + 1];
        i += 2;
        continue;
      }
      if (c === '\n') {
        flush();
        out.push(node('br'));
        i += 1;
        continue;
      }
      if (c === '`') {
        const run = runLength(source, i, '`');
        const fence = '`'.repeat(run);
        const end = closerOf(i + run, fence, () => {
          for (let j = source.indexOf(fence, i + run); j >= 0; j = source.indexOf(fence, j + 1)) {
            const length = runLength(source, j, '`');
            if (length === run) return j;
            j += length - 1;
          }
          return -1;
        });
        if (end < 0) {
          buffer += fence;
          i += run;
          continue;
        }
        let code = source.slice(i + run, end).replace(/\n/g, ' ');
        if (code.length > 1 && code.startsWith(' ') && code.endsWith(' ') && code.trim() !== '')
          code = code.slice(1, -1);
        flush();
        const element = node('code');
        element.textContent = code;
        out.push(element);
        i = end + run;
        continue;
      }
      if (!inLink && (c === '[' || (c === '!' && source[i + 1] === '['))) {
        const image = c === '!';
        const found = readLink(source, image ? i + 1 : i);
        if (found) {
          const raw = source.slice(i, found.end);
          const href = safeUrl(found.destination);
          flush();
          if (href === null) {
            out.push(text(raw));
          } else {
            const label = image ? [text(found.label || found.destination)] :
                                  inline(found.label, depth + 1, true);
            out.push(link(href, label));
          }
          i = found.end;
          continue;
        }
      }
      if (!inLink && c === '<') {
        const end = source.indexOf('>', i + 1);
        const inside = end > i ? source.slice(i + 1, end) : '';
        const target = /^[a-z][a-z0-9+.-]*:[^\s<>]*$/i.test(inside) ? inside :
            /^[^\s@<>]+@[^\s@<>]+$/.test(inside)                    ? `mailto:${inside}` :
                                                                      null;
        const href = target === null ? null : safeUrl(target);
        if (href !== null) {
          flush();
          out.push(link(href, [text(inside)]));
          i = end + 1;
          continue;
        }
      }
      if (c === '*' || c === '_' || c === '~') {
        const run = runLength(source, i, c);
        const mark = c === '~' ? (run === 2 ? '~~' : null) : run >= 2 ? c + c : c;
        const after = source[i + run];
        const before = source[i - 1];
        const opens = mark !== null && after !== undefined && !SPACE.test(after) &&
            !(c === '_' && before !== undefined && WORD.test(before));
        if (opens) {
          const from = i + mark.length;
          const end = closerOf(from, mark, () => findCloser(source, from + 1, mark));
          if (end > from) {
            flush();
            const tag = mark === '~~' ? 'del' : mark.length === 2 ? 'strong' : 'em';
            out.push(node(tag, inline(source.slice(from, end), depth + 1, inLink)));
            i = end + mark.length;
            continue;
          }
        }
        buffer += source.slice(i, i + run);
        i += run;
        continue;
      }
      buffer += c;
      i += 1;
    }
    flush();
    return out;
  }

  // ---- blocks --------------------------------------------------------------------------------

  // The cells of a table row: split at "|" outside code spans and escapes, the outer pipes
  // dropped.
  function cells(line) {
    let row = line.trim();
    if (row.startsWith('|')) row = row.slice(1);
    if (row.endsWith('|') && !row.endsWith('\\|')) row = row.slice(0, -1);
    const out = [];
    let cell = '';
    let inCode = false;
    for (let i = 0; i < row.length; i += 1) {
      const c = row[i];
      if (c === '\\' && row[i + 1] === '|') {
        cell += '|';
        i += 1;
      } else if (c === '`') {
        inCode = !inCode;
        cell += c;
      } else if (c === '|' && !inCode) {
        out.push(cell.trim());
        cell = '';
      } else {
        cell += c;
      }
    }
    out.push(cell.trim());
    return out;
  }

  function isTableStart(lines, i) {
    return lines[i].includes('|') && i + 1 < lines.length && DELIMITER_ROW.test(lines[i + 1]) &&
        cells(lines[i]).length === cells(lines[i + 1]).length;
  }

  // Whether the line begins a block that ends a paragraph.
  function interrupts(lines, i) {
    const line = lines[i];
    if (FENCE.test(line) || HEADING.test(line) || RULE.test(line) || QUOTE.test(line)) return true;
    const item = ITEM.exec(line);
    if (item && item[4] !== undefined && item[4].trim() !== '' &&
        (/^[-*+]$/.test(item[2]) || /^1[.)]$/.test(item[2]))) {
      return true;
    }
    return isTableStart(lines, i);
  }

  function table(lines, i) {
    const head = cells(lines[i]);
    const aligns = cells(lines[i + 1]).map((c) => {
      const left = c.startsWith(':');
      const right = c.endsWith(':');
      return left && right ? 'center' : right ? 'right' : left ? 'left' : '';
    });
    const row = (values, tag) => node('tr', head.map((_, k) => {
      const cell = node(tag, inline(values[k] || ''));
      if (aligns[k]) cell.style.textAlign = aligns[k];
      return cell;
    }));
    const body = [];
    let j = i + 2;
    while (j < lines.length && !blank(lines[j]) && lines[j].includes('|') &&
           !(FENCE.test(lines[j]) || QUOTE.test(lines[j]))) {
      body.push(row(cells(lines[j]), 'td'));
      j += 1;
    }
    const parts = [node('thead', [row(head, 'th')])];
    if (body.length > 0) parts.push(node('tbody', body));
    return {element: node('div', [node('table', parts)]), next: j};
  }

  function list(lines, i, depth) {
    const first = ITEM.exec(lines[i]);
    const ordered = /\d/.test(first[2]);
    const delimiter = first[2].slice(-1);
    const items = [];
    let loose = false;
    let j = i;
    while (j < lines.length) {
      const m = ITEM.exec(lines[j]);
      if (!m || /\d/.test(m[2]) !== ordered || m[2].slice(-1) !== delimiter) break;
      const spaces = m[3] || ' ';
      // Content that starts more than four columns in is code in the item; we take it as one.
      const gap = spaces.length > 4 ? 1 : spaces.length;
      const indent = m[1].length + m[2].length + gap;
      const body =
          [(m[4] === undefined ? '' : ' '.repeat(Math.max(0, spaces.length - gap)) + m[4])];
      j += 1;
      let sawBlank = false;
      while (j < lines.length) {
        const line = lines[j];
        if (blank(line)) {
          sawBlank = true;
          body.push('');
          j += 1;
          continue;
        }
        const lead = line.length - line.trimStart().length;
        if (lead >= indent) {
          if (sawBlank) loose = true;
          sawBlank = false;
          body.push(line.slice(indent));
          j += 1;
          continue;
        }
        // A line that is no new block goes on the item's paragraph.
        if (!sawBlank && !ITEM.test(line) && !interrupts(lines, j)) {
          body.push(line.trim());
          j += 1;
          continue;
        }
        break;
      }
      while (body.length > 0 && blank(body[body.length - 1])) body.pop();
      if (sawBlank && j < lines.length && ITEM.test(lines[j])) loose = true;
      items.push({body, number: Number.parseInt(first[2], 10)});
      if (sawBlank && !(j < lines.length && ITEM.test(lines[j]))) break;
    }
    const element = node(ordered ? 'ol' : 'ul');
    if (ordered && items[0].number !== 1) element.setAttribute('start', String(items[0].number));
    for (const item of items) {
      const li = node('li');
      for (const child of blocks(item.body, depth + 1)) {
        // A tight list shows its paragraphs without their spacing.
        if (!loose && child.nodeName === 'P') {
          li.append(...child.childNodes);
        } else {
          li.append(child);
        }
      }
      element.append(li);
    }
    return {element, next: j};
  }

  function blocks(lines, depth) {
    if (depth > MAX_DEPTH) {
      const p = node('p');
      p.textContent = lines.join('\n');
      return [p];
    }
    const out = [];
    let i = 0;
    while (i < lines.length) {
      const line = lines[i];
      if (blank(line)) {
        i += 1;
        continue;
      }
      const fence = FENCE.exec(line);
      if (fence && !(fence[2][0] === '`' && fence[3].includes('`'))) {
        const mark = fence[2];
        const indent = fence[1].length;
        const code = [];
        i += 1;
        while (i < lines.length) {
          const close = FENCE.exec(lines[i]);
          if (close && close[2][0] === mark[0] && close[2].length >= mark.length &&
              close[3].trim() === '') {
            i += 1;
            break;
          }
          const lead = lines[i].length - lines[i].trimStart().length;
          code.push(lines[i].slice(Math.min(indent, lead)));
          i += 1;
        }
        const element = node('code');
        element.textContent = code.join('\n');
        out.push(node('pre', [element]));
        continue;
      }
      const heading = HEADING.exec(line);
      if (heading) {
        const level = Math.min(heading[1].length + HEADING_OFFSET, 6);
        out.push(node(`h${level}`, inline(heading[2].trim(), depth)));
        i += 1;
        continue;
      }
      if (RULE.test(line)) {
        out.push(node('hr'));
        i += 1;
        continue;
      }
      if (QUOTE.test(line)) {
        const inner = [];
        while (i < lines.length && QUOTE.test(lines[i])) {
          inner.push(lines[i].replace(QUOTE, ''));
          i += 1;
        }
        out.push(node('blockquote', blocks(inner, depth + 1)));
        continue;
      }
      if (ITEM.test(line)) {
        const {element, next} = list(lines, i, depth);
        out.push(element);
        i = next;
        continue;
      }
      if (isTableStart(lines, i)) {
        const {element, next} = table(lines, i);
        element.className = 'table';
        out.push(element);
        i = next;
        continue;
      }
      const paragraph = [line.trim()];
      i += 1;
      while (i < lines.length && !blank(lines[i]) && !interrupts(lines, i)) {
        paragraph.push(lines[i].trim());
        i += 1;
      }
      out.push(node('p', inline(paragraph.join('\n'), depth)));
    }
    return out;
  }

  function render(source) {
    const fragment = document.createDocumentFragment();
    const lines = String(source).replace(/\r\n?/g, '\n').split('\n');
    for (const block of blocks(lines, 0)) fragment.append(block);
    return fragment;
  }

  return {render};
})();
