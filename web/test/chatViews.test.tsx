import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { MessageList } from '../src/features/chat/MessageList';
import { ModelPicker, modelLabel } from '../src/features/chat/ModelPicker';
import { rowTitle, rowUpdatedAt, SEARCH_DEBOUNCE_MS, SearchDialog, titleMatches } from '../src/features/chat/SearchDialog';
import { advance } from './support/timers';

afterEach(cleanup);

const model = (id: string, price: string, tps: number, nodes: number) => ({
  id,
  medianPricePerTokenWei: price,
  medianTokensPerSecond: tps,
  nodes,
});

describe('model picker', () => {
  it.each([
    [model('llama3.2', '120000000', 41.5, 1), 'llama3.2 · 0.0000000001 VELM/tok · 41.5 tok/s · 1 node'],
    [model('qwen', '0', 0, 0), 'qwen · 0 VELM/tok · 0 tok/s · 0 nodes'],
    [model('big', '1234567890123456789', 12, 3), 'big · 1.2345678901 VELM/tok · 12 tok/s · 3 nodes'],
    [model('odd', '10000000', 0.1 + 0.2, 2), 'odd · 0 VELM/tok · 0.30000000000000004 tok/s · 2 nodes'],
  ])('%j reads %s', (entry, label) => {
    expect(modelLabel(entry)).toBe(label);
  });

  it('holds one option showing the selected id when there are no models', () => {
    const { container } = render(<ModelPicker models={[]} selected="llama3.2" onChange={() => {}} disabled />);
    const select = container.querySelector('select')!;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([['llama3.2', 'llama3.2']]);
    expect(select.disabled).toBe(true);
  });

  it('lists the models in their order with the selected one chosen', () => {
    const models = [model('b', '1', 1, 1), model('a', '1', 1, 2)];
    const { container } = render(<ModelPicker models={models} selected="a" onChange={() => {}} disabled={false} />);
    const select = container.querySelector('select')!;
    expect([...select.options].map((o) => o.value)).toEqual(['b', 'a']);
    expect(select.value).toBe('a');
  });
});

describe('search rows', () => {
  it.each([
    ['Rust lifetimes', 'rust', true],
    ['Rust lifetimes', 'lifetimes', true],
    ['Rust lifetimes', 'rlt', true],
    ['Rust lifetimes', 'tlr', false],
    ['Rust lifetimes', 'rust  x', false],
    ['Untitled', 'unt', true],
    ['aab', 'ab', true],
    ['50% off', '%', true],
  ])('%j with %j → %s', (title, query, passes) => {
    expect(titleMatches(title, query)).toBe(passes);
  });

  it.each([
    [{ title: 'T' }, 'T', 0],
    [{ title: '', updated_at: 5 }, 'Untitled', 5],
    [{ title: 7, updatedAt: 9, updated_at: 5 }, 'Untitled', 9],
    [{ updatedAt: Number.NaN, updated_at: 5 }, 'Untitled', 5],
    [{ updatedAt: '9', updated_at: Infinity }, 'Untitled', 0],
  ])('%j reads as %j updated at %d', (row, title, updated) => {
    expect(rowTitle(row)).toBe(title);
    expect(rowUpdatedAt(row)).toBe(updated);
  });
});

describe('search dialog', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows only the newest query\'s answer, whatever order the searches answer in', async () => {
    const asked = new Map<string, (rows: unknown) => void>();
    const search = (query: string) => new Promise<unknown>((resolve) => asked.set(query, resolve));
    render(<SearchDialog open onClose={() => {}} onChoose={() => {}} search={search} />);
    const field = screen.getByPlaceholderText('search conversations…');
    for (const query of ['tr', 'tri']) {
      fireEvent.input(field, { target: { value: query } });
      await advance(SEARCH_DEBOUNCE_MS);
    }
    expect([...asked.keys()]).toEqual(['tr', 'tri']);
    const titles = () => screen.queryAllByRole('option').map((row) => row.querySelector('.chat-search-title')?.textContent);
    asked.get('tri')!([{ id: '2', title: 'trip to Porto' }]);
    await advance(0);
    expect(titles()).toEqual(['trip to Porto']);
    asked.get('tr')!([{ id: '1', title: 'trip to Lisbon' }, { id: '3', title: 'tram times' }]);
    await advance(0);
    expect(titles()).toEqual(['trip to Porto']);
  });
});

describe('message list', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const answer = (content: string) => [{ id: 'a', role: 'assistant' as const, content }];
  const shown = (container: Element) => container.querySelector('.prose-chat')?.textContent ?? '';

  it('takes the streaming row\'s text once per frame, and all of it when the stream ends', async () => {
    const { container, rerender } = render(<MessageList messages={answer('a')} streaming streamingId="a" onRegenerate={() => {}} />);
    expect(shown(container)).toBe('a');
    for (const text of ['ab', 'abc']) rerender(<MessageList messages={answer(text)} streaming streamingId="a" onRegenerate={() => {}} />);
    expect(shown(container)).toBe('a');
    await advance(20);
    expect(shown(container)).toBe('abc');
    rerender(<MessageList messages={answer('abcd')} streaming streamingId="a" onRegenerate={() => {}} />);
    rerender(<MessageList messages={answer('abcde')} streaming={false} onRegenerate={() => {}} />);
    expect(shown(container)).toBe('abcde');
    await advance(20);
    expect(shown(container)).toBe('abcde');
  });
});
