import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { BrandMark } from '../src/shared/BrandMark';
import { COPIED_MS, CopyButton } from '../src/shared/CopyButton';
import { Icon, ICON_NAMES } from '../src/shared/icons';
import { advance } from './support/timers';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('CopyButton', () => {
  let writeText: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    vi.useFakeTimers();
    writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
  });

  const shownIcon = () => screen.getByRole('button').querySelector('svg')!.getAttribute('data-icon');
  const click = () =>
    act(async () => {
      fireEvent.click(screen.getByRole('button'));
    });

  it('copies its text and shows a check mark for 1,400 ms', async () => {
    render(<CopyButton text="0xfeed" label="Copy message" title="Copy" />);
    const button = screen.getByRole('button', { name: 'Copy message' });
    expect(button.getAttribute('title')).toBe('Copy');
    await click();
    expect(writeText).toHaveBeenCalledWith('0xfeed');
    expect(shownIcon()).toBe('check');
    await advance(COPIED_MS - 1);
    expect(shownIcon()).toBe('check');
    await advance(1);
    expect(shownIcon()).toBe('copy');
  });

  it('starts the 1,400 ms again on a second copy', async () => {
    render(<CopyButton text="x" />);
    await click();
    await advance(1000);
    await click();
    await advance(1000);
    expect(shownIcon()).toBe('check');
  });

  it('leaves nothing behind when the clipboard answers after the button is gone', async () => {
    let answer = () => {};
    writeText.mockImplementation(() => new Promise<void>((resolve) => (answer = resolve)));
    const { unmount } = render(<CopyButton text="x" />);
    await click();
    unmount();
    answer();
    await advance(0);
    expect([writeText.mock.calls.length, vi.getTimerCount()]).toEqual([1, 0]);
  });

  it.each([
    ['refuses', () => writeText.mockRejectedValue(new DOMException('denied'))],
    ['is missing', () => Object.defineProperty(navigator, 'clipboard', { configurable: true, value: undefined })],
  ])('changes nothing when the clipboard %s', async (_name, breakClipboard) => {
    breakClipboard();
    render(<CopyButton text="x" />);
    await click();
    expect(shownIcon()).toBe('copy');
  });
});

describe('BrandMark', () => {
  it('draws the ring, the inner and the middle figures with their spokes', () => {
    const { container } = render(<BrandMark />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('viewBox')).toBe('-50 -50 100 100');
    expect(svg.getAttribute('stroke-width')).toBe('2.5');
    const [outer, inner, middle] = [...svg.querySelectorAll('polygon')].map((p) => p.getAttribute('points')!.split(' '));
    expect(outer).toEqual([
      '0.00,-46.00', '27.04,-37.21', '43.75,-14.21', '43.75,14.21', '27.04,37.21',
      '0.00,46.00', '-27.04,37.21', '-43.75,14.21', '-43.75,-14.21', '-27.04,-37.21',
    ]);
    expect(inner).toEqual(['0.00,-22.00', '20.92,-6.80', '12.93,17.80', '-12.93,17.80', '-20.92,-6.80']);
    expect(middle).toEqual(['18.81,-25.89', '30.43,9.89', '0.00,32.00', '-30.43,9.89', '-18.81,-25.89']);

    const lines = [...svg.querySelectorAll('line')].map((l) =>
      ['x1', 'y1', 'x2', 'y2'].map((a) => l.getAttribute(a)).join(' '),
    );
    expect(lines).toHaveLength(15);
    expect(lines).toEqual(
      expect.arrayContaining([
        '20.92 -6.80 43.75 -14.21', // inner 1 to outer 2
        '18.81 -25.89 27.04 -37.21', // middle 0 to outer 1
        '-18.81 -25.89 -27.04 -37.21', // middle 4 to outer 9
        '0.00 -22.00 18.81 -25.89', // inner 0 to middle 0
      ]),
    );
  });
});

describe('icons', () => {
  it('has the fourteen line icons and the four pillar glyphs', () => {
    expect([...ICON_NAMES].sort()).toEqual(
      [
        'send', 'stop', 'copy', 'check', 'regenerate', 'plus', 'trash',
        'pencil', 'wallet', 'download', 'bolt', 'close', 'user', 'spinner',
        'chat', 'chip', 'network', 'gear',
      ].sort(),
    );
  });

  it.each(ICON_NAMES)('%s is a 24-unit line drawing, 16 px unless sized', (name) => {
    const { container } = render(<Icon name={name} />);
    const svg = container.querySelector('svg')!;
    expect([svg.getAttribute('viewBox'), svg.getAttribute('width'), svg.getAttribute('height')]).toEqual([
      '0 0 24 24',
      '16',
      '16',
    ]);
    expect(svg.getAttribute('stroke-width')).toBe('2');
    expect(svg.getAttribute('stroke-linecap')).toBe('round');
    expect(svg.getAttribute('stroke-linejoin')).toBe('round');
    expect(svg.children.length).toBeGreaterThan(0);
  });

  it('takes a size', () => {
    const { container } = render(<Icon name="copy" size={12} />);
    expect(container.querySelector('svg')!.getAttribute('width')).toBe('12');
  });
});
