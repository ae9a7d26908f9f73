import { pushChannelMessage, setTransport, type Transport } from '../../src/bridge/ipc';
import { FakeNative } from '../../../tests/support/fake-native.mjs';

export { FakeNative };

/** Everything crosses the bridge as JSON; so it does here, with its losses. */
const overTheWire = <T>(value: T): T => (value === undefined ? value : JSON.parse(JSON.stringify(value)));

/**
 * Puts a scripted native side behind `invoke` and returns it with a way back
 * to the previous transport. Channel messages reach the page's push entry as
 * the shell's would.
 */
export function installFakeNative(): FakeNative & { uninstall(): void } {
  const fake = new FakeNative((id, delivery) => pushChannelMessage(id, overTheWire(delivery)));
  const transport: Transport = {
    async invoke(cmd, args) {
      const envelope = overTheWire(await fake.invoke(cmd, overTheWire(args)));
      if ('ok' in envelope) return envelope.ok;
      throw envelope.err;
    },
  };
  const previous = setTransport(transport);
  return Object.assign(fake, { uninstall: () => void setTransport(previous) });
}
