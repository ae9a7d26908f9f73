import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { BLUR_GRACE_MS, CaptureView, cutError } from '../src/features/capture/CaptureView';
import { commandError } from '../../tests/support/console-records.mjs';
import { advance } from './support/timers';
import { installFakeNative } from './support/fakeNative';

let fake: ReturnType<typeof installFakeNative>;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeNative();
  fake.reply('capture_close', { ok: true });
  writeText = vi.fn(async () => {});
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
});

const field = () => screen.getByLabelText('Quick capture prompt') as HTMLTextAreaElement;
const body = () => document.querySelector<HTMLElement>('.capture-body')!;

function type(text: string) {
  fireEvent.input(field(), { target: { value: text } });
}

/** Types `text` and presses Enter; lets the submission start. */
async function send(text: string) {
  type(text);
  fireEvent.keyDown(field(), { key: 'Enter' });
  await advance(0);
}

/** A stream that sends `events` and then answers with `outcome` (a rejection when `rejects`). */
function streams(events: unknown[], outcome: unknown = null, rejects = false) {
  fake.on('gateway_chat_stream', async (_args, call) => {
    const channel = call.channel();
    for (const event of events) await channel.send(event);
    await channel.end();
    if (rejects) throw outcome;
    return outcome;
  });
}

describe('quick capture composer', () => {
  it('takes the focus at mount, sends on Enter, breaks lines on Shift+Enter, ignores blanks', async () => {
    render(<CaptureView />);
    expect(document.activeElement).toBe(field());
    expect(body().textContent).toBe('type a prompt — the answer streams here');
    expect(screen.getByText('enter to send · shift+enter newline · esc closes')).toBeTruthy();
    expect(field().placeholder).toBe('Ask the network…');

    type('   ');
    expect(fireEvent.keyDown(field(), { key: 'Enter' })).toBe(false);
    expect(fireEvent.keyDown(field(), { key: 'Enter', shiftKey: true })).toBe(true);
    expect(field().value).toBe('   ');
    expect(fake.calls).toEqual([]);

    const held = fake.hold('gateway_chat_stream');
    await send('  what is **velmora**?\nbriefly  ');
    const call = await held.next();
    expect(JSON.parse(call.args.bodyJson)).toEqual({
      model: 'llama3.2',
      messages: [{ role: 'user', content: 'what is **velmora**?\nbriefly' }],
      stream: true,
    });
    expect(Object.keys(call.args)).toEqual(['bodyJson', 'channel']);
    expect(field().value).toBe('');
    expect(field().disabled).toBe(true);
    expect(document.querySelector('.capture-prompt')!.textContent).toBe('what is **velmora**?\nbriefly');

    const channel = call.channel();
    await channel.send({ event: 'first_frame', jobId: 'job_1' });
    await channel.send({ event: 'delta', content: '**plain** ' });
    await channel.send({ event: 'delta', content: 'text' });
    await advance(0);
    expect(document.querySelector('.capture-answer')!.textContent).toBe('**plain** text▍');
    expect(document.querySelector('.capture-answer strong')).toBeNull();
    expect(screen.queryByText('copy & close')).toBeNull();

    await channel.send({ event: 'done', finishReason: 'stop' });
    await channel.end();
    call.resolve(null);
    await advance(0);
    expect(document.querySelector('.capture-answer')!.textContent).toBe('**plain** text');
    expect(field().disabled).toBe(false);
    expect(screen.getByRole('button', { name: 'copy & close' })).toBeTruthy();
    expect(fake.calls.map((c) => c.cmd)).toEqual(['gateway_chat_stream']);
  });
});

describe('quick capture answers and errors', () => {
  const long = 'x'.repeat(200);
  const exact = 'y'.repeat(180);
  it.each([
    ['a plain rejection', [], 'no eligible nodes for llama3.2', 'no eligible nodes for llama3.2', false],
    ['a missing session', [], commandError('unauthorized', 'no stored gateway session — sign in'), 'no stored gateway session — sign in', true],
    ['"Unauthorized" in any case', [], 'Gateway said: UNAUTHORIZED', 'Gateway said: UNAUTHORIZED', true],
    ['a quota refusal', [], commandError('quota_exceeded', 'daily quota used up (20 jobs)'), 'daily quota used up (20 jobs)', false],
    ['a kind without message', [], { kind: 'network', message: '' }, 'request failed (network)', false],
    ['nothing at all', [], null, 'unknown error', false],
    ['200 characters', [], long, `${'x'.repeat(180)}…`, false],
    ['exactly 180 characters', [], exact, exact, false],
    ['a sign-in phrase past the cut', [], `${'z'.repeat(190)} sign in first`, `${'z'.repeat(180)}…`, true],
    ['a stream error, then the rejection', [{ event: 'error', message: 'stream cut' }], 'gateway stream failed: stream cut', 'gateway stream failed: stream cut', false],
  ])('%s', async (_name, events, rejection, status, signIn) => {
    streams(events, rejection, true);
    render(<CaptureView />);
    await send('hello');
    const shown = document.querySelector<HTMLElement>('.capture-status')!;
    expect([shown.textContent, shown.title]).toEqual([status, status]);
    expect(screen.queryByText('Sign in from the main window.') !== null).toBe(signIn);
    expect(screen.queryByText('empty response from network')).toBeNull();
  });

  it('keeps the text received before an error, and shows an error event when the command answers', async () => {
    streams([{ event: 'delta', content: 'partial' }, { event: 'error', message: 'sign in first' }], null);
    render(<CaptureView />);
    await send('hello');
    expect(document.querySelector('.capture-answer')!.textContent).toBe('partial');
    expect(document.querySelector('.capture-status')!.textContent).toBe('sign in first');
    expect(screen.getByText('Sign in from the main window.').className).toContain('text-gold');
  });

  it('says so when the network answers with nothing', async () => {
    streams([{ event: 'done', finishReason: 'stop' }]);
    render(<CaptureView />);
    await send('hello');
    expect(screen.getByText('empty response from network')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'copy & close' })).toBeNull();
  });

  it.each([
    ['200 characters', 'a'.repeat(200), `${'a'.repeat(180)}…`],
    ['180 characters', 'b'.repeat(180), 'b'.repeat(180)],
    ['181 symbols outside the basic plane', '😀'.repeat(181), `${'😀'.repeat(180)}…`],
    ['an empty text', '', ''],
  ])('cuts an error of %s', (_name, text, cut) => {
    expect(cutError(text)).toBe(cut);
  });
});

describe('quick capture lifecycle', () => {
  it('starts empty each time the window shows again; an older stream never writes', async () => {
    const held = fake.hold('gateway_chat_stream');
    render(<CaptureView />);
    await send('first question');
    const first = await held.next();
    await first.channel().send({ event: 'delta', content: 'old ' });
    await advance(0);

    type('typed while hidden');
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    expect(body().textContent).toBe('type a prompt — the answer streams here');
    expect(field().value).toBe('typed while hidden');
    expect(field().disabled).toBe(false);

    await first.channel().deliver(1, { event: 'delta', content: 'answer' });
    await advance(0);
    expect(body().textContent).toBe('type a prompt — the answer streams here');

    // The old stream goes on natively while the next question streams.
    await send('second question');
    const second = await held.next();
    await second.channel().send({ event: 'delta', content: 'new' });
    await first.channel().deliver(2, { event: 'delta', content: ' stale' });
    first.reject('too late');
    await advance(0);
    expect(field().disabled).toBe(true);
    second.resolve(null);
    await advance(0);
    expect(document.querySelector('.capture-answer')!.textContent).toBe('new');
    expect(document.querySelector('.capture-status')).toBeNull();
  });

  it.each([
    ['Escape in the field', () => fireEvent.keyDown(field(), { key: 'Escape' })],
    ['Escape elsewhere', () => fireEvent.keyDown(document.body, { key: 'Escape' })],
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close quick capture' }))],
  ])('closes on %s, ignoring a refusal', async (_name, act) => {
    fake.reject('capture_close', 'no quick capture window');
    render(<CaptureView />);
    type('kept');
    act();
    await advance(0);
    expect(fake.callsOf('capture_close')).toEqual([{}]);
    expect(field().value).toBe('kept');
  });

  it('closes when the focus leaves, but not within the grace after it was created', async () => {
    render(<CaptureView />);
    await advance(BLUR_GRACE_MS - 1);
    fireEvent.blur(window);
    await advance(0);
    expect(fake.callsOf('capture_close')).toHaveLength(0);
    await advance(1);
    fireEvent.blur(window);
    await advance(0);
    expect(fake.callsOf('capture_close')).toHaveLength(1);
  });

  it.each([
    ['a working clipboard', () => {}],
    ['a refusing clipboard', () => writeText.mockRejectedValue(new DOMException('denied', 'NotAllowedError'))],
    ['a clipboard that never answers', () => writeText.mockReturnValue(new Promise(() => {}))],
  ])('"copy & close" with %s copies the answer and closes', async (_name, arrange) => {
    arrange();
    streams([{ event: 'delta', content: 'the answer' }]);
    render(<CaptureView />);
    await send('hello');
    fireEvent.click(screen.getByRole('button', { name: 'copy & close' }));
    await advance(0);
    expect(writeText).toHaveBeenCalledWith('the answer');
    expect(fake.callsOf('capture_close')).toHaveLength(1);
  });
});
