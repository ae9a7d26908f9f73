// A page of the console's shared pieces, built only for the Chromium tests of
// the test fixture: one reply, one chat stream, one guarded poll, a copy
// button and a conversation kept in the local database, each showing its
// outcome as text.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../../src/bridge/ipc';
import { appVersion, streamChat } from '../../src/bridge/commands';
import { errorText } from '../../src/bridge/errors';
import { pollWhileVisibleGuarded } from '../../src/shared/poll';
import { CopyButton } from '../../src/shared/CopyButton';
import { BrandMark } from '../../src/shared/BrandMark';
import { chatDatabase } from '../../src/history/db';
import { Icon, ICON_NAMES } from '../../src/shared/icons';

const POLL_MS = 5000;
const ADDRESS = '0x8ba1f109551bD432803012645Ac136ddd64DBA72';

function Harness() {
  const [version, setVersion] = useState('');
  const [stream, setStream] = useState('');
  // The page's clock at each fetch tells the test which ticks fetched.
  const poll = pollWhileVisibleGuarded(() => invoke<number>('harness_poll', { at: Date.now() }), POLL_MS, []);

  useEffect(() => {
    appVersion().then(setVersion, (e) => setVersion(errorText.general(e)));
  }, []);

  const chat = () => {
    setStream('');
    streamChat('{"model":"llama3.2","messages":[],"stream":true}', (event) => {
      if (event.event === 'delta') setStream((text) => text + event.content);
    }).then(
      () => setStream((text) => `${text} ■`),
      (e) => setStream((text) => `${text} ✕ ${errorText.chat(e)}`),
    );
  };

  // A conversation with a message whose answer streams in as appends nobody awaits.
  const [saved, setSaved] = useState('');
  const save = async () => {
    try {
      const conversation = await chatDatabase.createConversation('llama3.2');
      const message = { conversationId: conversation.id, role: 'assistant' as const, content: '', createdAt: Date.now() };
      await chatDatabase.insertMessage({ ...message, id: 'answer' });
      const appends = ['hel', 'lo ', 'world'].map((text) => chatDatabase.appendContent('answer', text));
      await Promise.all(appends);
      const messages = await chatDatabase.listMessages(conversation.id);
      setSaved(messages.map((m) => m.content).join(' | '));
    } catch (e) {
      setSaved(errorText.general(e));
    }
  };

  return (
    <main>
      <p>version {version}</p>
      <p>polled at {poll.data ?? '—'}</p>
      <button type="button" onClick={chat}>
        stream
      </button>
      <p data-testid="stream">{stream}</p>
      <button type="button" onClick={save}>
        save
      </button>
      <p data-testid="saved">{saved}</p>
      <CopyButton text={ADDRESS} label="Copy address" />
      <BrandMark size={96} />
      {ICON_NAMES.map((name) => (
        <Icon key={name} name={name} size={24} />
      ))}
    </main>
  );
}

render(<Harness />, document.getElementById('root')!);
