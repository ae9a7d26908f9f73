// A long answer streamed delta by delta into the message list, for
// bench/chat_render.mjs: each delta is its own task, as channel messages are,
// so each one is rendered. `live` is the chat's own road: the list rendered
// once, the streaming row following an observable of the text. `whole` is the
// same answer rendered whole on every delta, the baseline the list is
// compared with.
import { render } from 'preact';
import { useState } from 'preact/hooks';
import '../../../src/theme/index.css';
import { MessageList } from '../../../src/features/chat/MessageList';
import { markdownNodes } from '../../../src/features/chat/markdown';
import { Snapshot } from '../../../src/shared/snapshot';

type Mode = 'list' | 'live' | 'whole' | 'idle';
let show: (content: string) => void = () => {};

function Stream({ mode }: { mode: Mode }) {
  const [content, setContent] = useState('');
  const [live] = useState(() => new Snapshot<{ assistantId: string; text: string } | null>(null));
  show = mode === 'live' ? (text) => live.set({ assistantId: 'a', text }) : setContent;
  if (mode === 'idle') return <p class="prose-chat">{content.length}</p>;
  if (mode === 'whole') return <div class="prose-chat">{markdownNodes(content)}</div>;
  const messages = [
    { id: 'q', role: 'user' as const, content: 'write a long answer' },
    { id: 'a', role: 'assistant' as const, content },
  ];
  return <MessageList messages={messages} streaming streamingId="a" onRegenerate={() => {}} live={mode === 'live' ? live : undefined} />;
}

const nextTask = () =>
  new Promise<void>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));

async function run(mode: Mode, deltas: string[]) {
  const root = document.getElementById('root')!;
  render(null, root);
  render(<Stream mode={mode} />, root);
  await nextFrame();
  let running = true;
  let longest = 0;
  let frames = 0;
  let last = await nextFrame();
  const tick = (at: number) => {
    longest = Math.max(longest, at - last);
    last = at;
    frames += 1;
    if (running) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const start = performance.now();
  let content = '';
  let scriptMs = 0;
  for (const delta of deltas) {
    content += delta;
    const before = performance.now();
    show(content);
    await Promise.resolve();
    scriptMs += performance.now() - before;
    await nextTask();
  }
  await nextFrame();
  const totalMs = performance.now() - start;
  running = false;
  const html = root.querySelector('[data-role="assistant"] .prose-chat, .prose-chat')!.innerHTML;
  return { totalMs, scriptMs, longestFrameMs: longest, frames, html };
}

(window as unknown as { bench: unknown }).bench = { run };
