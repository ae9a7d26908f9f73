import { describe, expect, it } from 'vitest';
import {
  amountText,
  barHeight,
  bpsPercent,
  chooseView,
  compositeHistory,
  countdown,
  disputeState,
  explorerAddressUrl,
  latencyBars,
  outcomeText,
  percentile,
  recentJobId,
  statusTrack,
} from '../src/features/network/format';

const NOW = 1_750_000_000;

describe('network figures', () => {
  it.each([
    ['no samples', [], 50, 0],
    ['one sample: median', [412], 50, 412],
    ['one sample: p99', [412], 99, 412],
    ['two samples: the median is the larger', [500, 100], 50, 500],
    ['two samples: p90', [100, 500], 90, 500],
    ['three samples, unsorted', [455, 380, 412], 50, 412],
    ['ten samples: p90 takes index 8', [10, 20, 30, 40, 50, 60, 70, 80, 90, 100], 90, 90],
  ])('percentile of %s', (_name, samples, p, expected) => {
    const copy = [...samples];
    expect(percentile(samples, p)).toBe(expected);
    expect(samples).toEqual(copy);
  });

  it.each([
    ['full', 1, 24],
    ['half', 0.5, 12],
    ['above one', 3, 24],
    ['zero', 0, 2],
    ['tiny', 0.01, 2],
    ['negative', -1, 2],
    ['not a number', Number.NaN, 2],
    ['infinite', Number.POSITIVE_INFINITY, 2],
  ])('a %s sparkline value is a bar of %s px', (_name, value, px) => {
    expect(barHeight(value)).toBe(px);
  });

  it('scales latency bars by the largest sample, the last 24 only; all-zero samples give zeros', () => {
    const samples = Array.from({ length: 30 }, (_, i) => (i === 0 ? 1000 : 100));
    const bars = latencyBars(samples);
    expect(bars).toHaveLength(24);
    expect(bars.every((b) => b === 0.1)).toBe(true);
    expect(latencyBars([0, 0, 0])).toEqual([0, 0, 0]);
    expect(latencyBars([0, 0, 0]).map(barHeight)).toEqual([2, 2, 2]);
  });

  it('reverses the composite history the gateway lists newest first', () => {
    expect(compositeHistory([{ compositeBps: 9000 }, { compositeBps: 8000 }, { compositeBps: 7500 }])).toEqual([
      0.75, 0.8, 0.9,
    ]);
  });

  it.each([
    [8765, '87.7%'],
    [10_000, '100.0%'],
    [0, '0.0%'],
    [1005, '10.1%'],
    [5, '0.1%'],
  ])('similarity %s bps shows as %s', (bps, text) => {
    expect(bpsPercent(bps)).toBe(text);
  });

  it.each([
    ['3,909 s ahead', String(NOW + 3909), { kind: 'left', text: '1h 5m 9s', deadline: NOW + 3909 }],
    ['one second ahead', String(NOW + 1), { kind: 'left', text: '0h 0m 1s', deadline: NOW + 1 }],
    ['now', String(NOW), { kind: 'expired' }],
    ['past', String(NOW - 60), { kind: 'expired' }],
    ['blank', '  ', { kind: 'missing' }],
    ['empty', '', { kind: 'missing' }],
    ['not a number', 'soon', { kind: 'missing' }],
    ['absent', null, { kind: 'missing' }],
  ])('the session countdown %s', (_name, deadline, expected) => {
    expect(countdown(deadline, NOW)).toEqual(expected);
  });

  it.each([
    ['90 minutes ahead', { status: 'open', challengerWon: false, counterEvidenceDeadline: NOW + 5400 }, '1h 30m to respond'],
    ['59 seconds ahead', { status: 'open', challengerWon: false, counterEvidenceDeadline: NOW + 59 }, '0h 0m to respond'],
    ['at now', { status: 'open', challengerWon: false, counterEvidenceDeadline: NOW }, 'window closed'],
    ['past', { status: 'countered', challengerWon: false, counterEvidenceDeadline: NOW - 1 }, 'window closed'],
    ['resolved, slashed', { status: 'resolved', challengerWon: true, counterEvidenceDeadline: NOW + 5400 }, 'resolved · slashed'],
    ['resolved', { status: 'resolved', challengerWon: false, counterEvidenceDeadline: 0 }, 'resolved'],
  ])('a dispute %s reads %j', (_name, dispute, text) => {
    expect(disputeState(dispute, NOW)).toBe(text);
  });

  it.each([
    ['job_7f3a9c2e41b8', 'job_7f3a9c…2e41b8'],
    ['abcdefghijkl', 'abcdefghij…ghijkl'],
    ['short', 'short…short'],
  ])('the recent job id %s shows as %s', (id, shown) => {
    expect(recentJobId(id)).toBe(shown);
  });

  it.each([
    [null, '–'],
    [undefined, '–'],
    ['  ', '–'],
    ['0', '0'],
    ['1234567891234567891', '1.234567'],
  ])('the amount %j shows as %s', (wei, shown) => {
    expect(amountText(wei)).toBe(shown);
  });

  it.each([
    [421614, '0xAbC', 'https://sepolia.arbiscan.io/address/0xAbC'],
    [42161, '0xAbC', 'https://arbiscan.io/address/0xAbC'],
    [42161, '../tx/0x1?a=b#c', 'https://arbiscan.io/address/..%2Ftx%2F0x1%3Fa%3Db%23c'],
    [1, '0xAbC', null],
    [null, '0xAbC', null],
  ])('the explorer link on chain %s for %s', (chainId, address, url) => {
    expect(explorerAddressUrl(chainId, address)).toBe(url);
  });

  it('replaces every underscore of an outcome', () => {
    expect(outcomeText('no_slash_after_all')).toBe('no slash after all');
  });

  it.each([
    ['pending', ['lit', 'unlit', 'unlit', 'unlit']],
    ['completed', ['lit', 'lit', 'lit', 'unlit']],
    ['verified', ['lit', 'lit', 'lit', 'lit']],
    ['settled', ['unlit', 'unlit', 'unlit', 'unlit']],
    ['failed', ['lit-dim', 'lit-dim', 'error']],
    ['cancelled', ['lit-dim', 'lit-dim', 'error']],
  ])('the status track of a %s job', (status, states) => {
    const track = statusTrack(status);
    expect(track.map((s) => s.state)).toEqual(states);
    if (states.length === 3) expect(track[2].label).toBe(status);
  });

  const unauthorized = { kind: 'unauthorized', message: 'session expired', status: 401 };
  const noneAuth = { kind: 'forbidden', message: 'forbidden ["auth":"none" (no stored session)]', status: 403 };
  const notEnabled = { kind: 'not_found', message: 'Credit Sessions NOT ENABLED', status: 404 };
  const down = { kind: 'unreachable', message: 'gateway unreachable: connection refused' };
  it.each([
    ['loading', { data: null, error: null, loading: true }, false, 'placeholder'],
    ['unauthorized first', { data: null, error: unauthorized, loading: false }, false, 'sign-in'],
    ['another kind with the none-auth suffix', { data: null, error: noneAuth, loading: false }, true, 'sign-in'],
    ['not enabled on Sessions', { data: null, error: notEnabled, loading: false }, true, 'not-enabled'],
    ['not enabled elsewhere', { data: null, error: notEnabled, loading: false }, false, 'error'],
    ['unreachable', { data: null, error: down, loading: false }, true, 'error'],
    ['unauthorized after data', { data: {}, error: unauthorized, loading: false }, false, 'data'],
    ['data', { data: {}, error: null, loading: false }, false, 'data'],
  ])('a tab whose source is %s', (_name, source, sessions, view) => {
    expect(chooseView(source, { sessions })).toBe(view);
  });
});
