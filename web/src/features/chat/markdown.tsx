// Answers of the network are markdown written by language models: untrusted
// text. This renderer is a small, forgiving subset that builds Preact nodes
// only, so nothing a model writes can become markup; every construct below
// turns into structure and everything else is shown exactly as written.
import { Fragment, type ComponentChildren, type VNode } from 'preact';
import { memo } from 'preact/compat';
import { CopyButton } from '../../shared/CopyButton';
import './chat.css';

/** A stretch of an answer: plain markdown text, or the inside of a code fence. */
export type Segment = { text: string } | { code: string; lang: string };

// Three backticks open a fence; the rest of that line (no backtick) names the
// language; one line break is skipped; the code runs, as short as possible, to
// the next three backticks or to the end, so a fence still being streamed is
// code at once.
const FENCE = /```([^`\n]*)\n?([\s\S]*?)(?:```|$)/g;

/** Splits an answer at its code fences. */
export function splitFences(content: string): Segment[] {
  const segments: Segment[] = [];
  let at = 0;
  for (const match of content.matchAll(FENCE)) {
    if (match.index > at) segments.push({ text: content.slice(at, match.index) });
    segments.push({ code: match[2], lang: match[1].trim() });
    at = match.index + match[0].length;
  }
  if (at < content.length) segments.push({ text: content.slice(at) });
  return segments;
}

export type Block =
  | { kind: 'heading'; level: 1 | 2 | 3 | 4; text: string }
  | { kind: 'rule' }
  | { kind: 'quote'; text: string }
  | { kind: 'table'; header: string[]; rows: string[][] }
  | { kind: 'bullets'; items: string[] }
  | { kind: 'numbers'; start: number; items: string[] }
  | { kind: 'paragraph'; text: string };

const BLANK = /^\s*$/;
const HEADING = /^(#{1,4})\s+(.*)$/;
const RULE = /^\s*(-{3,}|\*{3,})\s*$/;
const QUOTE = /^\s*>/;
const QUOTE_MARK = /^\s*>\s?/;
const SEPARATOR = /^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)+\|?\s*$/;
const BULLET = /^\s*[-*+]\s+/;
const NUMBERED = /^\s*\d+[.)]\s+/;
const WRITTEN_NUMBER = /\d+/;
const PARAGRAPH_STOP = [/^(#{1,4})\s/, /^\s*>/, /^\s*[-*+]\s/, /^\s*\d+[.)]\s/];

/** The largest first number kept; beyond it (no real list) a list counts from 1. */
const MAX_START = 2 ** 31 - 1;

function cells(line: string): string[] {
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|')) row = row.slice(0, -1);
  return row.split('|').map((cell) => cell.trim());
}

/** The blocks of a text segment, line by line, each line tested in a fixed order. */
export function parseBlocks(text: string): Block[] {
  const lines = text.split('\n');
  const blocks: Block[] = [];
  let i = 0;
  // Takes the run of lines from i on that match `pattern`, each with `strip` removed.
  const run = (pattern: RegExp, strip: RegExp): string[] => {
    const taken: string[] = [];
    while (i < lines.length && pattern.test(lines[i])) taken.push(lines[i++].replace(strip, ''));
    return taken;
  };
  while (i < lines.length) {
    const line = lines[i];
    if (BLANK.test(line)) {
      i += 1;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: 'heading', level: heading[1].length as 1 | 2 | 3 | 4, text: heading[2] });
      i += 1;
    } else if (RULE.test(line)) {
      blocks.push({ kind: 'rule' });
      i += 1;
    } else if (QUOTE.test(line)) {
      blocks.push({ kind: 'quote', text: run(QUOTE, QUOTE_MARK).join(' ') });
    } else if (line.includes('|') && i + 1 < lines.length && SEPARATOR.test(lines[i + 1])) {
      const header = cells(line);
      i += 2;
      const rows: string[][] = [];
      while (i < lines.length && lines[i].includes('|') && !BLANK.test(lines[i])) rows.push(cells(lines[i++]));
      blocks.push({ kind: 'table', header, rows });
    } else if (BULLET.test(line)) {
      blocks.push({ kind: 'bullets', items: run(BULLET, BULLET) });
    } else if (NUMBERED.test(line)) {
      // The list counts on from its first item's written number, the later
      // ones ignored. A loose list ("1.", a blank line, "2.") is one list per
      // blank-separated piece, so each of them must keep its own number.
      const start = Number(WRITTEN_NUMBER.exec(line)![0]);
      blocks.push({ kind: 'numbers', start: start <= MAX_START ? start : 1, items: run(NUMBERED, NUMBERED) });
    } else {
      const taken = [line];
      i += 1;
      while (i < lines.length && !BLANK.test(lines[i]) && !PARAGRAPH_STOP.some((stop) => stop.test(lines[i]))) {
        taken.push(lines[i++]);
      }
      blocks.push({ kind: 'paragraph', text: taken.join('\n') });
    }
  }
  return blocks;
}

// One expression, alternatives in priority order; the leftmost match wins and
// nothing nests: the inside of a form is plain text.
const INLINE =
  /(`[^`\n]+`)|(\*\*\*[^*\n]+\*\*\*)|(\*\*[^*\n]+\*\*)|(__[^_\n]+__)|(~~[^~\n]+~~)|(\*[^*\n]+\*)|(_[^_\n]+_)|(\[[^\]\n]+\]\([^)\s]+\))/g;
const LINK = /^\[([^\]\n]+)\]\(([^)\s]+)\)$/;

// Links are an allow-list of schemes: `javascript:`, `data:` and the like must
// never reach an anchor, and neither may a url whose first character the URL
// parser would strip before reading the scheme (U+0001…), hence no deny-list.
const SAFE_LINK = /^(https?|mailto):/i;

/** Whether a link target written in an answer may become a real link. */
export const isSafeLinkTarget = (url: string): boolean => SAFE_LINK.test(url.trim());

function inlineForm(match: RegExpMatchArray, key: number): ComponentChildren {
  const whole = match[0];
  const inner = (n: number) => whole.slice(n, whole.length - n);
  if (match[1] !== undefined) return <code key={key}>{inner(1)}</code>;
  if (match[2] !== undefined)
    return (
      <strong key={key}>
        <em>{inner(3)}</em>
      </strong>
    );
  if (match[3] !== undefined || match[4] !== undefined) return <strong key={key}>{inner(2)}</strong>;
  if (match[5] !== undefined) return <del key={key}>{inner(2)}</del>;
  if (match[6] !== undefined || match[7] !== undefined) return <em key={key}>{inner(1)}</em>;
  const [, label, url] = LINK.exec(whole)!;
  if (!isSafeLinkTarget(url)) return whole;
  return (
    <a key={key} href={url} target="_blank" rel="noopener noreferrer">
      {label}
    </a>
  );
}

/** Inline text as nodes: the forms found, and the text between them unchanged. */
export function renderInline(text: string): ComponentChildren[] {
  const out: ComponentChildren[] = [];
  let at = 0;
  for (const match of text.matchAll(INLINE)) {
    if (match.index > at) out.push(text.slice(at, match.index));
    out.push(inlineForm(match, out.length));
    at = match.index + match[0].length;
  }
  if (at < text.length) out.push(text.slice(at));
  return out;
}

function renderBlock(block: Block, key: number): VNode {
  switch (block.kind) {
    case 'heading': {
      const Tag = `h${block.level}` as const;
      return <Tag key={key}>{renderInline(block.text)}</Tag>;
    }
    case 'rule':
      return <hr key={key} />;
    case 'quote':
      return <blockquote key={key}>{renderInline(block.text)}</blockquote>;
    case 'table':
      return (
        <table key={key}>
          <thead>
            <tr>
              {block.header.map((cell, n) => (
                <th key={n}>{renderInline(cell)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {block.rows.map((row, r) => (
              <tr key={r}>
                {row.map((cell, n) => (
                  <td key={n}>{renderInline(cell)}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      );
    case 'bullets':
    case 'numbers': {
      const items = block.items.map((item, n) => <li key={n}>{renderInline(item)}</li>);
      if (block.kind === 'bullets') return <ul key={key}>{items}</ul>;
      return (
        <ol key={key} start={block.start === 1 ? undefined : block.start}>
          {items}
        </ol>
      );
    }
    case 'paragraph':
      return <p key={key}>{renderInline(block.text)}</p>;
  }
}

/** A fenced code block: language label, the code as written, a copy button. */
export function CodeBlock({ code, lang }: { code: string; lang: string }) {
  return (
    <div class="prose-chat-codewrap">
      {lang !== '' && <span class="prose-chat-lang">{lang}</span>}
      <pre>
        <code>{code}</code>
      </pre>
      <CopyButton text={code} label="Copy code" size={12} class="prose-chat-copy" />
    </div>
  );
}

/**
 * Every block of a text segment ends at a blank line, and nothing after a
 * blank line looks back past it, so a segment parses as the concatenation of
 * its blank-separated pieces. A streamed answer only grows at its end: keyed
 * by their text, the finished pieces are neither parsed nor diffed again.
 */
function pieces(text: string): string[] {
  const out: string[] = [];
  let current: string[] = [];
  for (const line of text.split('\n')) {
    if (BLANK.test(line)) {
      if (current.length > 0) out.push(current.join('\n'));
      current = [];
    } else current.push(line);
  }
  if (current.length > 0) out.push(current.join('\n'));
  return out;
}

const TextPiece = memo(({ text }: { text: string }) => <>{parseBlocks(text).map(renderBlock)}</>);
const MemoCodeBlock = memo(CodeBlock);

/** The nodes of an answer, rendered whole, without reuse between renders. */
export function markdownNodes(content: string): VNode[] {
  return splitFences(content).map((segment, n) =>
    'code' in segment ? (
      <CodeBlock key={n} code={segment.code} lang={segment.lang} />
    ) : (
      <Fragment key={n}>{parseBlocks(segment.text).map(renderBlock)}</Fragment>
    ),
  );
}

function MarkdownView({ content }: { content: string }) {
  const children: VNode[] = [];
  for (const segment of splitFences(content)) {
    if ('code' in segment) children.push(<MemoCodeBlock key={children.length} code={segment.code} lang={segment.lang} />);
    else for (const text of pieces(segment.text)) children.push(<TextPiece key={children.length} text={text} />);
  }
  return <div class="prose-chat">{children}</div>;
}

/** An answer's markdown, in one `prose-chat` container; unchanged answers are not rendered again. */
export const Markdown = memo(MarkdownView);
