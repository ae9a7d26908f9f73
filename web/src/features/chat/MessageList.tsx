import { useEffect, useRef, useState } from 'preact/hooks';
import type { Message } from '../../history/db';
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
  if (content === '') return live ? <span class="vc-caret" /> : <span class="chat-empty text-dim">…</span>;
  return (
    <>
      <Markdown content={content} />
      {live && <span class="vc-caret" />}
    </>
  );
}

/** The conversation's messages, oldest first, with their actions and cost lines. */
export function MessageList({ messages, streaming, streamingId = null, onRegenerate, onDelete, rowErrors }: MessageListProps) {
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
          <div key={message.id} class="chat-row vc-fade-in" data-role={message.role}>
            <div class={user ? 'chat-badge chat-badge-user' : 'chat-badge chat-badge-agent'}>
              <Icon name={user ? 'user' : 'bolt'} size={14} />
            </div>
            <div class="chat-row-main">
              <div class="chat-caption font-data text-dim">{caption(message)}</div>
              <Body message={message} live={live} />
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
