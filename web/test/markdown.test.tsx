import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/preact';
import { isSafeLinkTarget, Markdown, markdownNodes, splitFences } from '../src/features/chat/markdown';

afterEach(cleanup);

const html = (content: string): string => {
  const { container } = render(<Markdown content={content} />);
  return container.querySelector('.prose-chat')!.innerHTML;
};

// Answers and the exact markup they become (code blocks are covered apart).
const CASES: [string, string, string][] = [
  ['bold then inline code', '**bold** `code`', '<p><strong>bold</strong> <code>code</code></p>'],
  ['triple asterisks', '***both***', '<p><strong><em>both</em></strong></p>'],
  ['double underscores and tildes', '__b__ ~~gone~~', '<p><strong>b</strong> <del>gone</del></p>'],
  ['snake_case_name', 'snake_case_name', '<p>snake<em>case</em>name</p>'],
  ['2*3*4', '2*3*4', '<p>2<em>3</em>4</p>'],
  ['no nesting inside a form', '**a `b` c**', '<p><strong>a `b` c</strong></p>'],
  ['no form spans a line', '*a\nb*', '<p>*a\nb*</p>'],
  ['markup is text', '<b>x</b> &amp; <img src=x onerror=alert(1)>', '<p>&lt;b&gt;x&lt;/b&gt; &amp;amp; &lt;img src=x onerror=alert(1)&gt;</p>'],
  ['unmatched markers', '**open and `tick', '<p>**open and `tick</p>'],
  ['headings 1 to 4', '# one\n#### four', '<h1>one</h1><h4>four</h4>'],
  ['five number signs are a paragraph', '##### five', '<p>##### five</p>'],
  ['a number sign without a blank', '#tag', '<p>#tag</p>'],
  ['rules', '---\n  ***  \n- - -', '<hr><hr><ul><li>- -</li></ul>'],
  ['quote lines joined with blanks', '> a\n>b\n  > c\nd', '<blockquote>a b c</blockquote><p>d</p>'],
  ['a numbered list counts from its first number only', '1. one\n5. five', '<ol><li>one</li><li>five</li></ol>'],
  ['a numbered list starts at its first written number', '3. three\n1. one', '<ol start="3"><li>three</li><li>one</li></ol>'],
  [
    'a loose numbered list keeps each item\'s number',
    '1. a\n\n2. b\n\n  10) c',
    '<ol><li>a</li></ol><ol start="2"><li>b</li></ol><ol start="10"><li>c</li></ol>',
  ],
  ['leading zeros and zero', '007. bond\n\n0. none', '<ol start="7"><li>bond</li></ol><ol start="0"><li>none</li></ol>'],
  ['a first number beyond any list counts from 1', '99999999999. x', '<ol><li>x</li></ol>'],
  ['bullets of each marker', '- a\n* b\n+ c', '<ul><li>a</li><li>b</li><li>c</li></ul>'],
  [
    'paragraph lines up to a heading, quote or item',
    'one\ntwo\n# h\nthree\n> q\nfour\n- i\nfive\n2) n',
    '<p>one\ntwo</p><h1>h</h1><p>three</p><blockquote>q</blockquote><p>four</p><ul><li>i</li></ul><p>five</p><ol start="2"><li>n</li></ol>',
  ],
  ['a paragraph line is not tested for a rule', 'text\n---', '<p>text\n---</p>'],
  ['a paragraph goes on past five number signs', 'text\n##### more', '<p>text\n##### more</p>'],
  [
    'a table keeps each row\'s own cells',
    '| a | b |\n|---|:--:|\n| 1 | **2** | 3 |\n| x |\nafter',
    '<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td><strong>2</strong></td><td>3</td></tr><tr><td>x</td></tr></tbody></table><p>after</p>',
  ],
  ['a separator of one cell is no table', 'a | b\n|--|', '<p>a | b\n|--|</p>'],
  ['a table ends at a blank line', 'a|b\n--|--\n\nc|d', '<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody></tbody></table><p>c|d</p>'],
  ['links', '[site](https://example.org/a_b) and [mail](mailto:x@y.z)', '<p><a href="https://example.org/a_b" target="_blank" rel="noopener noreferrer">site</a> and <a href="mailto:x@y.z" target="_blank" rel="noopener noreferrer">mail</a></p>'],
  ['a link with an unsafe target is text', '[x](javascript:alert(1))', '<p>[x](javascript:alert(1))</p>'],
  ['blank lines only', '  \n\t\n', ''],
];

describe('Markdown', () => {
  it.each(CASES)('%s', (_name, content, expected) => {
    expect(html(content)).toBe(expected);
  });

  it('is the same whether finished pieces are reused or the answer is rendered whole', () => {
    const answer = CASES.map(([, content]) => content).join('\n\n') + '\n```ts\nlet a = 1;\n```\ntail **x**\n\n```py\nopen';
    const whole = render(<div class="prose-chat">{markdownNodes(answer)}</div>).container.firstElementChild!.innerHTML;
    // Grown delta by delta in one mounted view, as a streamed answer is.
    const { container, rerender } = render(<Markdown content="" />);
    for (let end = 0; end <= answer.length; end += 7) rerender(<Markdown content={answer.slice(0, end)} />);
    rerender(<Markdown content={answer} />);
    expect(container.querySelector('.prose-chat')!.innerHTML).toBe(whole);
  });
});

describe('code fences', () => {
  it.each([
    ['closed fence', 'a\n```ts  \nx = 1\n```\nb', [{ text: 'a\n' }, { code: 'x = 1\n', lang: 'ts' }, { text: '\nb' }]],
    ['an unclosed fence runs to the end', '```python\ndef f():', [{ code: 'def f():', lang: 'python' }]],
    ['the rest of the opening line is the language', '```x```', [{ code: '', lang: 'x' }]],
    ['only one line break is skipped', '```\n\ncode```', [{ code: '\ncode', lang: '' }]],
    ['a bare opening fence', 'text ```', [{ text: 'text ' }, { code: '', lang: '' }]],
  ])('%s', (_name, content, segments) => {
    expect(splitFences(content)).toEqual(segments);
  });

  it('shows a code block with its label, the code as written and a copy button', () => {
    const { container, getByRole } = render(<Markdown content={'```html\n<b>&amp;</b>'} />);
    const wrap = container.querySelector('.prose-chat > .prose-chat-codewrap')!;
    expect(wrap.querySelector('.prose-chat-lang')!.textContent).toBe('html');
    expect(wrap.querySelector('pre > code')!.textContent).toBe('<b>&amp;</b>');
    const copy = getByRole('button', { name: 'Copy code' });
    expect(copy.getAttribute('title')).toBe('Copy code');
    expect(copy.querySelector('svg')!.getAttribute('width')).toBe('12');
  });

  it('shows no label for a fence without a language', () => {
    const { container } = render(<Markdown content={'```\nx\n```'} />);
    expect(container.querySelector('.prose-chat-lang')).toBeNull();
  });
});

describe('link targets', () => {
  it.each([
    ['https://example.org', true],
    ['http://example.org', true],
    ['HTTPS://EXAMPLE.ORG', true],
    ['mailto:a@b.c', true],
    ['javascript:alert(1)', false],
    ['JavaScript:alert(1)', false],
    ['\u0001javascript:alert(1)', false],
    ['data:text/html,<b>x</b>', false],
    ['vbscript:x', false],
    ['file:///etc/passwd', false],
    ['//example.org', false],
    ['example.org', false],
  ])('%j → %s', (url, safe) => {
    expect(isSafeLinkTarget(url)).toBe(safe);
    const { container } = render(<Markdown content={`[go](${url})`} />);
    const link = container.querySelector('a');
    if (safe) expect(link!.getAttribute('href')).toBe(url);
    else {
      expect(link).toBeNull();
      expect(container.textContent).toBe(`[go](${url})`);
    }
  });
});
