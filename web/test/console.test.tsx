import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen, waitFor } from '@testing-library/preact';
import { setTransport, webkitTransport } from '../src/bridge/ipc';
import { Console, resetReadyFlag, versionLabel } from '../src/console';

let calls: string[] = [];
let version: unknown = '0.3.5';

beforeEach(() => {
  calls = [];
  resetReadyFlag();
  setTransport({
    invoke: async (cmd) => {
      calls.push(cmd);
      if (cmd === 'plugin:app|version') {
        if (version instanceof Error) throw version.message;
        return version;
      }
      return null;
    },
  });
});

afterEach(() => {
  cleanup();
  setTransport(webkitTransport);
  version = '0.3.5';
});

describe('Console', () => {
  it('shows the product name and the application version', async () => {
    render(<Console />);
    expect(screen.getByText('Velmora Desktop')).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId('version').textContent).toBe('v0.3.5'));
  });

  it('sends smoke_ready once per page, however often it mounts', async () => {
    render(<Console />);
    cleanup();
    render(<Console />);
    await waitFor(() => expect(calls.filter((c) => c === 'plugin:app|version')).toHaveLength(2));
    expect(calls.filter((c) => c === 'smoke_ready')).toHaveLength(1);
  });

  it('falls back to v0.1.0 when the version cannot be read', async () => {
    version = new Error('Command plugin:app|version not allowed by ACL');
    render(<Console />);
    await new Promise((r) => setTimeout(r, 10));
    expect(screen.getByTestId('version').textContent).toBe('v0.1.0');
  });

  it.each([
    ['0.3.5', 'v0.3.5'],
    ['', 'v0.1.0'],
    ['   ', 'v0.1.0'],
    [null, 'v0.1.0'],
    [35, 'v0.1.0'],
  ])('labels version %j as %s', (v, label) => {
    expect(versionLabel(v)).toBe(label);
  });
});
