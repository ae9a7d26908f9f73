// The long answer the chat benchmarks stream: about 800 characters of the
// markdown models write, repeated to ~40 KB.
const UNIT = [
  '## Section heading',
  '',
  'A paragraph with **bold words**, some `inline code`, a [link](https://example.org) and',
  'a second line that keeps the paragraph going with *emphasis* and snake_case_names.',
  '',
  '- first item of a list',
  '- second item with `code`',
  '1. numbered',
  '2. again',
  '',
  '> a quoted remark that runs',
  '> over two lines',
  '',
  '| name | value |',
  '|------|-------|',
  '| a | 1 |',
  '| b | 2 |',
  '',
  '```ts',
  'function add(a: number, b: number): number {',
  '  return a + b;',
  '}',
  '```',
  '',
].join('\n');
export const answer = UNIT.repeat(Math.ceil(40_000 / UNIT.length)).slice(0, 40_000);
