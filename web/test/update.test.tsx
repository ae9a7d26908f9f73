import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { SKIP_KEY, UpdateBanner, VersionPill } from '../src/features/update/UpdatePrompt';
import { CHECK_EVERY_MS, FIRST_CHECK_MS, readUpdateState, resetUpdateState } from '../src/features/update/updateState';
import { advance } from './support/timers';
import { installFakeNative } from './support/fakeNative';

let fake: ReturnType<typeof installFakeNative>;

const offer = (version: string, rid = 7) => ({
  rid,
  currentVersion: '0.3.5',
  version,
  date: null,
  body: null,
  rawJson: { version },
});

beforeEach(() => {
  vi.useFakeTimers();
  resetUpdateState();
  fake = installFakeNative();
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  localStorage.clear();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function mount(appVersion: string | null = '0.3.5') {
  return render(
    <>
      <UpdateBanner />
      <VersionPill appVersion={appVersion} />
    </>,
  );
}

/** Mounts and lets the first timer check find `version`. */
async function offered(version = '0.3.6', rid = 7) {
  fake.reply('plugin:updater|check', offer(version, rid));
  const view = mount();
  await advance(FIRST_CHECK_MS);
  return view;
}

const banner = () => screen.queryByRole('region', { name: 'Update' });
const pillUpdate = () => screen.queryByRole('button', { name: /^Update to v/ });
const checkButton = () => screen.getByTitle('Check for updates') as HTMLButtonElement;

describe('update checks', () => {
  it('checks 3 s after the banner mounts, then every six hours whatever the phase, until it goes', async () => {
    const view = mount();
    await advance(FIRST_CHECK_MS - 1);
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(0);
    await advance(1);
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(readUpdateState()).toEqual({ phase: 'idle', version: null, error: null });

    // An installation running does not hold the timer back, and the last answer wins.
    fake.reply('plugin:updater|check', offer('0.3.6'));
    await advance(CHECK_EVERY_MS);
    fake.hold('plugin:updater|download_and_install');
    fireEvent.click(screen.getByRole('button', { name: 'update' }));
    await advance(0);
    expect(readUpdateState().phase).toBe('installing');
    fake.reply('plugin:updater|check', offer('0.3.7', 8));
    await advance(CHECK_EVERY_MS);
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(3);
    expect(readUpdateState()).toEqual({ phase: 'available', version: '0.3.7', error: null });

    view.unmount();
    await advance(CHECK_EVERY_MS * 2);
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(3);
  });

  it.each([
    ['no update', (f: typeof fake) => f.reply('plugin:updater|check', null)],
    ['a rejected check', (f: typeof fake) => f.reject('plugin:updater|check', 'the update host cannot be reached')],
  ])('after %s the banner stays away and the pill shows only the version', async (_name, script) => {
    script(fake);
    mount();
    await advance(FIRST_CHECK_MS);
    expect(banner()).toBeNull();
    expect(checkButton().textContent).toBe('desktop · v0.3.5');
    expect(pillUpdate()).toBeNull();
  });

  it('checks by hand only from idle, with a spinner, and returns to idle unless something was found', async () => {
    mount();
    const held = fake.hold('plugin:updater|check');
    fireEvent.click(checkButton());
    await advance(0);
    expect(readUpdateState().phase).toBe('checking');
    expect(screen.getByTestId('update-spinner')).toBeTruthy();
    expect(checkButton().disabled).toBe(true);
    fireEvent.click(checkButton());
    (await held.next()).resolve(null);
    await advance(0);
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(readUpdateState().phase).toBe('idle');
    expect(screen.queryByTestId('update-spinner')).toBeNull();

    fireEvent.click(checkButton());
    (await held.next()).reject('offline');
    await advance(0);
    expect(readUpdateState()).toEqual({ phase: 'idle', version: null, error: null });

    fireEvent.click(checkButton());
    (await held.next()).resolve(offer('0.3.6'));
    await advance(0);
    expect(readUpdateState()).toEqual({ phase: 'available', version: '0.3.6', error: null });
    expect(checkButton().disabled).toBe(true);
  });
});

describe('update banner and pill', () => {
  it('offers the update in both places', async () => {
    await offered();
    expect(banner()!.textContent).toBe('update available · v0.3.6updatelaterskip this version');
    expect(pillUpdate()!.title).toBe('Download and install v0.3.6');
    expect(checkButton().textContent).toBe('desktop · v0.3.5');
  });

  it.each([
    ['a skipped version', () => localStorage.setItem(SKIP_KEY, '0.3.6'), false],
    ['another version skipped', () => localStorage.setItem(SKIP_KEY, '0.3.5'), true],
    [
      'storage that cannot be read',
      () =>
        vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
          throw new DOMException('denied', 'SecurityError');
        }),
      true,
    ],
  ])('with %s the banner shows: %s; the pill always offers', async (_name, arrange, shown) => {
    arrange();
    await offered();
    expect(banner() !== null).toBe(shown);
    expect(pillUpdate()).not.toBeNull();
  });

  it.each([
    ['later', () => {}, null],
    ['skip this version', () => {}, '0.3.6'],
    [
      'skip this version',
      () =>
        vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
          throw new DOMException('full', 'QuotaExceededError');
        }),
      null,
    ],
  ])('"%s" hides the banner for the page, even when a check finds the version again', async (label, arrange, stored) => {
    arrange();
    await offered();
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(banner()).toBeNull();
    vi.restoreAllMocks();
    expect(localStorage.getItem(SKIP_KEY)).toBe(stored);
    await advance(CHECK_EVERY_MS);
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(2);
    expect(banner()).toBeNull();
    expect(pillUpdate()!.textContent).toBe('Update to v0.3.6');
  });

  it('installs the latest finding, then asks for the restart', async () => {
    await offered('0.3.6', 7);
    fake.reply('plugin:updater|check', offer('0.3.7', 9));
    await advance(CHECK_EVERY_MS);
    const install = fake.hold('plugin:updater|download_and_install');
    fake.reply('plugin:process|restart', null);
    fireEvent.click(pillUpdate()!);
    const held = await install.next();
    await advance(0);
    expect(held.args).toEqual({ onEvent: expect.stringMatching(/^__CHANNEL__:\d+$/), rid: 9 });
    expect(banner()!.textContent).toBe('update available · v0.3.7downloading…');
    expect(screen.getByText('Updating…')).toBeTruthy();
    expect(pillUpdate()).toBeNull();
    await held.channel('onEvent').send({ event: 'Started', data: { contentLength: 10 } });
    expect(fake.callsOf('plugin:process|restart')).toHaveLength(0);
    held.resolve(null);
    await advance(0);
    expect(fake.calls.map((c) => c.cmd)).toEqual([
      'plugin:updater|check',
      'plugin:updater|check',
      'plugin:updater|download_and_install',
      'plugin:process|restart',
    ]);
  });

  it.each([
    ['download_and_install', 'the package signature does not verify', 'the package signature does not verify'],
    ['download_and_install', { kind: 'io', message: 'disk full' }, 'disk full'],
    ['download_and_install', { code: 5 }, '{"code":5}'],
    ['restart', 'cannot tell where the program is installed', 'cannot tell where the program is installed'],
  ])('a failed %s offers the update again with the reason %j', async (step, rejection, text) => {
    await offered();
    fake.reply('plugin:updater|download_and_install', null);
    fake.reject(step === 'restart' ? 'plugin:process|restart' : 'plugin:updater|download_and_install', rejection);
    fireEvent.click(screen.getByRole('button', { name: 'update' }));
    await advance(0);
    expect(readUpdateState()).toEqual({ phase: 'available', version: '0.3.6', error: text });
    expect(screen.getByText(`update failed · ${text}`).className).toContain('text-ember');
    expect(pillUpdate()!.title).toBe(text);
    const pillError = document.querySelector<HTMLElement>('.version-pill-error')!;
    expect([pillError.textContent, pillError.title, pillError.className]).toEqual([text, text, 'version-pill-error text-ember']);

    fake.reply('plugin:updater|download_and_install', null).reply('plugin:process|restart', null);
    fireEvent.click(pillUpdate()!);
    await advance(0);
    expect(fake.callsOf('plugin:updater|download_and_install')).toHaveLength(2);
    expect(fake.callsOf('plugin:process|restart').length).toBeGreaterThan(0);
  });

  it.each([
    [null, 'desktop'],
    ['', 'desktop'],
    ['0.4.0', 'desktop · v0.4.0'],
  ])('the pill reads %j as %j', (version, text) => {
    render(<VersionPill appVersion={version} />);
    expect(checkButton().textContent).toBe(text);
  });
});
