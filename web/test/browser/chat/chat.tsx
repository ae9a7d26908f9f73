// The chat views on one page, built only for their Chromium tests. The test
// sets each view's props through `window.chat` and reads the handler calls
// from `window.chat.calls`; the search dialog runs on the page's database.
import { render } from 'preact';
import { useState } from 'preact/hooks';
import '../../../src/theme/index.css';
import { chatDatabase } from '../../../src/history/db';
import { MessageList, type ShownMessage } from '../../../src/features/chat/MessageList';
import { Composer } from '../../../src/features/chat/Composer';
import { ModelPicker, type PickerModel } from '../../../src/features/chat/ModelPicker';
import { ConversationSidebar, type SidebarConversation } from '../../../src/features/chat/ConversationSidebar';
import { SearchDialog } from '../../../src/features/chat/SearchDialog';

interface ListState {
  messages: ShownMessage[];
  streaming: boolean;
  streamingId?: string | null;
  withDelete: boolean;
  rowErrors?: Record<string, string>;
}

const calls: unknown[][] = [];
const log =
  (name: string) =>
  (...args: unknown[]) => {
    calls.push([name, ...args]);
  };

declare global {
  interface Window {
    chat: {
      calls: unknown[][];
      db: typeof chatDatabase;
      setList: (state: ListState) => void;
      setComposer: (state: { streaming: boolean; disabled: boolean }) => void;
      setModels: (state: { models: PickerModel[]; selected: string }) => void;
      setConversations: (conversations: SidebarConversation[]) => void;
    };
  }
}

function Page() {
  const [list, setList] = useState<ListState>({ messages: [], streaming: false, withDelete: true });
  const [composer, setComposer] = useState({ streaming: false, disabled: false });
  const [models, setModels] = useState<{ models: PickerModel[]; selected: string }>({ models: [], selected: '' });
  const [conversations, setConversations] = useState<SidebarConversation[]>([]);
  const [searching, setSearching] = useState(false);
  window.chat = { calls, db: chatDatabase, setList, setComposer, setModels, setConversations };
  return (
    <div style="display: flex; height: 100vh">
      <ConversationSidebar
        conversations={conversations}
        activeId={conversations[0]?.id ?? null}
        onNew={log('new')}
        onSelect={log('select')}
        onRename={log('rename')}
        onDelete={log('delete')}
        onSearch={() => setSearching(true)}
        footer={<span>sync pill</span>}
      />
      <main style="flex: 1; display: flex; flex-direction: column; min-width: 0">
        <ModelPicker {...models} onChange={log('model')} disabled={composer.streaming} />
        <div style="flex: 1; overflow-y: auto; padding: 1rem">
          <MessageList
            messages={list.messages}
            streaming={list.streaming}
            streamingId={list.streamingId ?? null}
            rowErrors={list.rowErrors}
            onRegenerate={log('regenerate')}
            onDelete={list.withDelete ? log('deleteMessage') : undefined}
          />
        </div>
        <Composer {...composer} onSend={log('send')} onStop={log('stop')} onInputLength={log('length')} />
      </main>
      <SearchDialog
        open={searching}
        onClose={() => setSearching(false)}
        onChoose={(id) => {
          log('choose')(id);
          setSearching(false);
        }}
      />
    </div>
  );
}

render(<Page />, document.getElementById('root')!);
