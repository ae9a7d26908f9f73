import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { linkPageWallet } from '../src/app/walletLink';
import { PageWallet } from '../src/funding/wallet';
import { KeyOperation, WalletStore } from '../src/wallet/store';
import { commandError } from '../../tests/support/console-records.mjs';
import { installFakeNative } from './support/fakeNative';

const A = '0xaaaa000000000000000000000000000000000001';
const B = '0xbbbb000000000000000000000000000000000002';
const status = (address: string) => ({ hasKey: true, address, sessionState: { state: 'active' } });

let fake: ReturnType<typeof installFakeNative>;
let store: WalletStore;
let operation: KeyOperation;
let wallet: PageWallet;
let unlink: () => void;

const settledOn = (address: string) => ({ address, reading: 'settled', settled: true });

beforeEach(async () => {
  fake = installFakeNative();
  fake.reply('wallet_status', status(A));
  store = new WalletStore();
  operation = new KeyOperation();
  wallet = new PageWallet();
});

/** Links the wallet; the store's first read goes out as it is followed. */
async function link() {
  unlink = linkPageWallet(store, operation, wallet);
  await settleReads();
}

afterEach(() => {
  unlink?.();
  fake.uninstall();
});

describe("the page's wallet follows the stored key", () => {
  it('nothing is settled until a read names the key; a failed read at load says so, and "read again" settles it', async () => {
    expect(wallet.get()).toMatchObject({ address: null, reading: 'reading', settled: false });
    fake.reject('wallet_status', commandError('internal_error', 'keyring busy'));
    await link();
    expect(wallet.get()).toMatchObject({ address: null, reading: 'unreadable', settled: false });
    fake.reply('wallet_status', status(A));
    wallet.readAgain();
    await settleReads();
    expect(wallet.get()).toEqual(settledOn(A));
    // Settled, a later read that fails (on focus, say) unsettles nothing: no key operation ran.
    fake.reject('wallet_status', commandError('internal_error', 'keyring busy'));
    await store.refresh().catch(() => {});
    expect(wallet.get()).toEqual(settledOn(A));
  });

  it('a key operation unsettles it; only a read started after the operation ended settles it, on the new key', async () => {
    await link();
    expect(wallet.get()).toEqual(settledOn(A));
    const owner = {};
    operation.take(owner);
    expect(wallet.get()).toMatchObject({ address: A, reading: 'changing', settled: false });
    // A read during the operation, and one still out when it ends, say nothing of the key it leaves.
    const reads = fake.hold('wallet_status');
    const during = store.refresh();
    const early = await reads.next();
    operation.release(owner);
    const after = await reads.next();
    early.resolve(status(A));
    await during;
    expect(wallet.get()).toMatchObject({ address: A, settled: false });
    after.resolve(status(B));
    await settleReads();
    expect(wallet.get()).toEqual(settledOn(B));
  });

  it('a failed read after the operation leaves it unsettled, saying the wallet could not be read, until a read succeeds', async () => {
    await link();
    const owner = {};
    operation.take(owner);
    fake.reject('wallet_status', commandError('internal_error', 'keyring locked'));
    operation.release(owner);
    await settleReads();
    expect(wallet.get()).toMatchObject({ address: A, reading: 'unreadable', settled: false });
    fake.reply('wallet_status', status(B));
    await store.refresh();
    expect(wallet.get()).toEqual(settledOn(B));
  });
});

async function settleReads() {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
}
