// A page of the history sync, built only for the Chromium tests: the sync at
// the base URL given as `?chat=` (none: switched off), the conversation store
// on the page's database, and the sync pill. Tests drive it through
// `window.__sync`.
import { render } from 'preact';
import { chatDatabase } from '../../../src/history/db';
import { ChatSync } from '../../../src/history/sync';
import { ConversationStore } from '../../../src/history/conversationStore';
import { SyncPill } from '../../../src/features/chat/SyncPill';
import { useObservable } from '../../../src/shared/snapshot';

const sync = new ChatSync({
  baseUrl: new URLSearchParams(location.search).get('chat') ?? '',
  database: chatDatabase,
});
const store = new ConversationStore({ database: chatDatabase, requestSync: () => sync.requestSync() });
const results: unknown[] = [];

Object.assign(window, {
  __sync: {
    run: () => sync.runSync(),
    /** Starts a request whose result lands in `results`, in order of arrival. */
    request: () => void sync.requestSync().then((r) => results.push(r)),
    results,
    start: () => store.start(),
    store: () => store.get(),
    select: (id: string) => store.select(id),
    status: () => sync.status.get(),
  },
});

function Page() {
  const state = useObservable(store);
  return (
    <main>
      <SyncPill source={sync.status} />
      <p data-testid="active">{state.activeId ?? 'none'}</p>
      <ul>
        {state.conversations.map((c) => (
          <li key={c.id}>{c.title}</li>
        ))}
      </ul>
    </main>
  );
}

render(<Page />, document.getElementById('root')!);
