import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Icon } from '../../shared/icons';
import { DEFAULT_TITLE } from './pillarRules';
import './chat.css';

export interface SidebarConversation {
  id: string;
  title: string;
}

export interface ConversationSidebarProps {
  /** Most recently updated first. */
  conversations: readonly SidebarConversation[];
  activeId: string | null;
  onNew: () => void;
  onSelect: (id: string) => void;
  /** Gets the trimmed title, or "New chat" for a blank one. */
  onRename: (id: string, title: string) => void;
  /** Called at once: there is no confirmation. */
  onDelete: (id: string) => void;
  /** Without it, there is no search button. */
  onSearch?: () => void;
  /** Shown under the list behind a top border. */
  footer?: ComponentChildren;
  /** While the list is being read, an empty list is not yet known to be empty. */
  loading?: boolean;
}

function TitleEditor({ title, onSave, onCancel }: { title: string; onSave: (title: string) => void; onCancel: () => void }) {
  const [draft, setDraft] = useState(title);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const save = () => onSave(draft.trim() || DEFAULT_TITLE);
  return (
    <div class="chat-conv-edit">
      <input
        ref={field}
        class="chat-conv-field"
        aria-label="Title"
        value={draft}
        onInput={(e) => setDraft(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            save();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            onCancel();
          }
        }}
      />
      <button type="button" class="chat-conv-button" aria-label="Save title" title="Save title" onClick={save}>
        <Icon name="check" size={13} />
      </button>
    </div>
  );
}

/** The column of conversations beside the chat. */
export function ConversationSidebar(props: ConversationSidebarProps) {
  const { conversations, activeId, onNew, onSelect, onRename, onDelete, onSearch, footer, loading = false } = props;
  // One row at a time is edited; leaving its field keeps it open.
  const [editing, setEditing] = useState<string | null>(null);

  return (
    <aside class="chat-sidebar">
      <div class="chat-sidebar-head">
        <span class="font-data text-dim">conversations</span>
        <span class="font-data text-dim">{conversations.length}</span>
      </div>
      <div class="chat-sidebar-buttons">
        <button type="button" class="chat-new font-data" onClick={() => onNew()}>
          <Icon name="plus" size={14} />
          New chat
        </button>
        {onSearch && (
          <button
            type="button"
            class="chat-search-button font-data"
            aria-label="Search conversations"
            title="Search conversations (Ctrl+K)"
            onClick={() => onSearch()}
          >
            search <span class="text-dim">ctrl k</span>
          </button>
        )}
      </div>
      <div class="chat-conv-list" aria-busy={loading ? 'true' : undefined}>
        {conversations.length === 0 ? (
          <p class="chat-conv-empty text-dim">{loading ? 'loading…' : 'no conversations yet'}</p>
        ) : (
          conversations.map((conversation) => (
            <div
              key={conversation.id}
              class="chat-conv-row"
              data-active={conversation.id === activeId ? '' : undefined}
              aria-current={conversation.id === activeId ? 'true' : undefined}
            >
              {editing === conversation.id ? (
                <TitleEditor
                  title={conversation.title}
                  onSave={(title) => {
                    setEditing(null);
                    onRename(conversation.id, title);
                  }}
                  onCancel={() => setEditing(null)}
                />
              ) : (
                <>
                  <button
                    type="button"
                    class="chat-conv-title"
                    title={conversation.title}
                    onClick={() => onSelect(conversation.id)}
                  >
                    {conversation.title}
                  </button>
                  <div class="chat-conv-actions">
                    <button
                      type="button"
                      class="chat-conv-button"
                      aria-label="Rename"
                      title="Rename"
                      onClick={() => setEditing(conversation.id)}
                    >
                      <Icon name="pencil" size={12} />
                    </button>
                    <button
                      type="button"
                      class="chat-conv-button chat-action-danger"
                      aria-label="Delete"
                      title="Delete"
                      onClick={() => onDelete(conversation.id)}
                    >
                      <Icon name="trash" size={12} />
                    </button>
                  </div>
                </>
              )}
            </div>
          ))
        )}
      </div>
      {footer !== undefined && footer !== null && <div class="chat-sidebar-foot">{footer}</div>}
    </aside>
  );
}
