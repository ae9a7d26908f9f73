import { useEffect, useRef, useState } from 'preact/hooks';
import type { Message } from '../../history/db';
import type { Observable } from '../../history/snapshot';
import { formatWei } from '../../shared/amounts';
import { CopyButton } from '../../shared/CopyButton';
import { Icon } from '../../shared/icons';
import { Markdown } from './markdown';
import './chat.css';

/** A message as the list shows it: the local database's record, its times aside. */
export type ShownMessage = Pick<Message, 'id' | 'role' | 'content' | 'model' | 'costWeiEstimated'>;

export interface MessageListProps {
  messages: readonly ShownMessage[];
  /** An answer is being streamed (in this conversation or another): no row offers regenerate or delete. */
  streaming: boolean;
  /** The id of the message the stream writes into: only that row is live (caret, no actions). */
  streamingId?: string | null;
  onRegenerate: (messageId: string) => void;
  /** Without it, rows have no delete button. */
  onDelete?: (messageId: string) => void;
  /** Message id → the text of the stream error that row met. */
  rowErrors?: Readonly<Record<string, string>>;
  /**
   * The streaming row's own text, followed by that row alone: without it the
   * row takes its text from `messages`.
   */
  live?: Observable<LiveText | null>;
}

/** The text received so far for the row `assistantId`. */
export interface LiveText {
  assistantId: string;
  text: string;
}

const caption = (message: ShownMessage): string =>
  message.role === 'user' ? 'you' : message.model || 'velmora';

/**
 * The text of the streaming row, taken over at most once per frame: deltas
 * come far faster than frames, and rendering each one would lay the answer
 * out again for nothing. The row shows its whole content again as soon as it
 * stops streaming.
 */
function useOncePerFrame(content: string, live: boolean): string {
  const [shown, setShown] = useState(content);
  const latest = useRef(content);
  latest.current = content;
  const frame = useRef<number | null>(null);
  if (live && frame.current === null && shown !== content) {
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      setShown(latest.current);
    });
  }
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );
  return live ? shown : content;
}

function Body({ message, live }: { message: ShownMessage; live: boolean }) {
  const content = useOncePerFrame(message.content, live);
  // A person's own words are shown exactly as typed: never parsed.
  if (message.role === 'user') return <div class="chat-user-text">{message.content}</div>;
  return <AnswerText content={content} live={live} />;
}

function AnswerText({ content, live }: { content: string; live: boolean }) {
  if (content === '') return live ? <span class="vc-caret" /> : <span class="chat-empty text-dim">…</span>;
  return (
    <>
      <Markdown content={content} />
      {live && <span class="vc-caret" />}
    </>
  );
}

const textOf = (source: Observable<LiveText | null>, id: string): string | null => {
  const value = source.get();
  return value && value.assistantId === id ? value.text : null;
};

/**
 * The streaming row's text, read from `source` at most once per animation
 * frame: deltas arrive far faster than frames, and only this row renders for
 * them, never the list or the pillar around it. Until the source speaks for
 * this row the row's own content is shown.
 */
export function LiveRow({ id, content, source }: { id: string; content: string; source: Observable<LiveText | null> }) {
  const [text, setText] = useState(() => textOf(source, id));
  useEffect(() => {
    let frame: number | null = null;
    const take = () => {
      frame = null;
      const value = textOf(source, id);
      // The stream's end clears the source; the row keeps its text until the list shows it finished.
      if (value !== null) setText(value);
    };
    take();
    const stop = source.subscribe(() => {
      if (frame === null) frame = requestAnimationFrame(take);
    });
    return () => {
      stop();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [source, id]);
  return <AnswerText content={text ?? content} live />;
}

/** The conversation's messages, oldest first, with their actions and cost lines. */
export function MessageList({ messages, streaming, streamingId = null, onRegenerate, onDelete, rowErrors, live: liveText }: MessageListProps) {
  return (
    <div class="chat-list">
      {messages.map((message) => {
        // The stream's own row, wherever the user is: never another conversation's last answer.
        const live = streaming && streamingId !== null && message.id === streamingId;
        const user = message.role === 'user';
        // An id such as "constructor" must not find something on the prototype.
        const error = rowErrors && Object.hasOwn(rowErrors, message.id) ? rowErrors[message.id] : undefined;
        const cost = message.costWeiEstimated;
        return (
          <div key={message.id} class={live ? 'chat-row chat-row-live vc-fade-in' : 'chat-row vc-fade-in'} data-role={message.role}>
            <div class={user ? 'chat-badge chat-badge-user' : 'chat-badge chat-badge-agent'}>
              <Icon name={user ? 'user' : 'bolt'} size={14} />
            </div>
            <div class="chat-row-main">
              <div class="chat-caption font-data text-dim">{caption(message)}</div>
              {live && liveText && !user ? (
                <LiveRow id={message.id} content={message.content} source={liveText} />
              ) : (
                <Body message={message} live={live} />
              )}
              {error !== undefined && <div class="chat-row-error">stream error · {error}</div>}
              {!user && !live && message.content !== '' && (
                <div class="chat-actions">
                  <CopyButton text={message.content} label="Copy message" title="Copy" size={13} />
                  {!streaming && (
                    <button
                      type="button"
                      class="chat-action"
                      title="Regenerate from here"
                      aria-label="Regenerate response from this message"
                      onClick={() => onRegenerate(message.id)}
                    >
                      <Icon name="regenerate" size={13} />
                    </button>
                  )}
                  {!streaming && onDelete && (
                    <button
                      type="button"
                      class="chat-action chat-action-danger"
                      title="Delete message"
                      aria-label="Delete message"
                      onClick={() => onDelete(message.id)}
                    >
                      <Icon name="trash" size={13} />
                    </button>
                  )}
                  {cost ? <span class="chat-cost font-data text-dim">est. {formatWei(cost)} VELM</span> : null}
                </div>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}
