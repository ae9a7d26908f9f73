import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { chatDatabase, SEARCH_LIMIT } from '../../history/db';
import { useRunGuard } from '../../shared/guard';
import { Icon } from '../../shared/icons';
import { Modal } from '../../shared/Modal';
import './chat.css';

/** Typing settles for this long before the database is asked. */
export const SEARCH_DEBOUNCE_MS = 120;

/** A row as the database search answers it; read loosely, since it is just JSON. */
export interface SearchRow {
  id?: unknown;
  title?: unknown;
  updatedAt?: unknown;
  updated_at?: unknown;
}

export type SearchConversations = (query: string) => Promise<unknown>;

export interface SearchDialogProps {
  open: boolean;
  onClose: () => void;
  /** Gets the chosen conversation's id; the caller closes the dialog. */
  onChoose: (conversationId: string) => void;
  /** The search of the local database by default. */
  search?: SearchConversations;
}

const searchDatabase: SearchConversations = (query) => chatDatabase.searchConversations(query, SEARCH_LIMIT);

export const rowTitle = (row: SearchRow): string =>
  typeof row.title === 'string' && row.title !== '' ? row.title : 'Untitled';

export function rowUpdatedAt(row: SearchRow): number {
  if (typeof row.updatedAt === 'number' && Number.isFinite(row.updatedAt)) return row.updatedAt;
  if (typeof row.updated_at === 'number' && Number.isFinite(row.updated_at)) return row.updated_at;
  return 0;
}

/**
 * Whether a title holds the query (lower case, trimmed): as a substring, or
 * its characters in order with anything between them.
 */
export function titleMatches(title: string, query: string): boolean {
  const haystack = title.toLowerCase();
  if (haystack.includes(query)) return true;
  let from = 0;
  for (const ch of query) {
    const found = haystack.indexOf(ch, from);
    if (found < 0) return false;
    from = found + ch.length;
  }
  return true;
}

/** The keyboard-first dialog that finds a conversation of the local history. */
export function SearchDialog({ open, onClose, onChoose, search = searchDatabase }: SearchDialogProps) {
  const [query, setQuery] = useState('');
  const [rows, setRows] = useState<SearchRow[]>([]);
  const [searching, setSearching] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // Only the newest query's search may change the list.
  const searches = useRunGuard();
  const timer = useRef<ReturnType<typeof setTimeout>>();

  const cancel = () => {
    searches.drop();
    clearTimeout(timer.current);
  };

  const reset = () => {
    cancel();
    setQuery('');
    setRows([]);
    setSearching(false);
    setHighlight(0);
  };

  // Fresh at every opening; cleared at closing too, so a reopened dialog
  // never shows the last query for a frame.
  useEffect(() => {
    if (!open) return;
    reset();
    field.current?.focus();
    return reset;
  }, [open]);

  const trimmed = query.trim();
  const needle = trimmed.toLowerCase();
  const shown = trimmed === '' ? [] : rows.filter((row) => titleMatches(rowTitle(row), needle));
  const last = Math.max(0, shown.length - 1);

  useLayoutEffect(() => {
    if (highlight > last) setHighlight(last);
  }, [highlight, last]);

  useEffect(() => {
    list.current?.querySelector<HTMLElement>('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [highlight]);

  if (!open) return null;

  const changeQuery = (next: string) => {
    setQuery(next);
    cancel();
    const text = next.trim();
    if (text === '') {
      setRows([]);
      setSearching(false);
      setHighlight(0);
      return;
    }
    setSearching(true);
    const current = searches.ticket();
    timer.current = setTimeout(async () => {
      let answer: unknown;
      try {
        answer = await search(text);
      } catch {
        answer = [];
      }
      if (!current()) return;
      setSearching(false);
      setRows(Array.isArray(answer) ? answer.filter((row) => typeof row === 'object' && row !== null) : []);
      setHighlight(0);
    }, SEARCH_DEBOUNCE_MS);
  };

  const choose = (row: SearchRow | undefined) => {
    if (row && typeof row.id === 'string') onChoose(row.id);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const moves: Record<string, () => void> = {
      Escape: onClose,
      ArrowDown: () => setHighlight((h) => Math.min(h + 1, last)),
      ArrowUp: () => setHighlight((h) => Math.max(h - 1, 0)),
      Enter: () => choose(shown[Math.min(highlight, last)]),
    };
    const move = moves[e.key];
    if (!move) return;
    e.preventDefault();
    e.stopPropagation();
    move();
  };

  let body;
  if (trimmed === '') body = <p class="chat-search-note text-dim">type to search your conversation history</p>;
  else if (shown.length === 0 && !searching) body = <p class="chat-search-note text-dim">no matches</p>;
  else
    body = shown.map((row, n) => {
      const updated = rowUpdatedAt(row);
      return (
        <div
          key={typeof row.id === 'string' ? row.id : n}
          role="option"
          aria-selected={n === highlight}
          class="chat-search-row"
          onMouseMove={() => setHighlight(n)}
          onClick={() => choose(row)}
        >
          <span class="chat-search-title">{rowTitle(row)}</span>
          {updated > 0 && <span class="chat-search-date font-data">{new Date(updated).toLocaleDateString()}</span>}
        </div>
      );
    });

  return (
    <Modal label="Search conversations" layerClass="chat-search-backdrop" onClose={onClose} initialFocus={field}>
      <div class="chat-search-panel shadow-glow">
        <div class="chat-search-bar">
          <span class="chat-search-glyph text-dim" aria-hidden="true">
            ⌕
          </span>
          <input
            ref={field}
            class="chat-search-field font-data"
            placeholder="search conversations…"
            spellcheck={false}
            value={query}
            onInput={(e) => changeQuery(e.currentTarget.value)}
            onKeyDown={onKeyDown}
          />
          {searching && <span class="chat-search-busy text-dim">…</span>}
          <button type="button" class="chat-conv-button" aria-label="Close search" title="Close search" onClick={onClose}>
            <Icon name="close" size={14} />
          </button>
        </div>
        <div class="chat-search-results" role="listbox" ref={list}>
          {body}
        </div>
        <div class="chat-search-hints font-data text-dim">
          <span>↑↓ navigate</span>
          <span>↵ open</span>
          <span>esc close</span>
        </div>
      </div>
    </Modal>
  );
}
