import { describe, expect, it } from 'vitest';
import { errorText, isAuthFailureText, isSignInRequired, readCommandError, recoveryFor } from '../src/bridge/errors';
import { commandError } from '../../tests/support/console-records.mjs';

const quota = { tier: 'free', remainingJobs: 0, limitJobs: 50 };

// The same six rejections through every screen group's reading.
const rejections = {
  text: 'Ollama is not reachable at http://127.0.0.1:11434',
  message: commandError('not_found', 'job not found'),
  empty: { kind: 'quota_exceeded', message: '', quota },
  emptyNoKind: { kind: 7, message: '' },
  noMessage: { kind: 'internal_error', status: 500 },
  missing: undefined,
};

describe('errorText', () => {
  it.each([
    [
      'chat',
      errorText.chat,
      {
        text: rejections.text,
        message: 'job not found',
        empty: 'request failed (quota_exceeded)',
        emptyNoKind: 'request failed (unknown)',
        noMessage: 'request failed (internal_error)',
        missing: 'unknown error',
      },
    ],
    [
      'capture',
      errorText.capture,
      {
        text: rejections.text,
        message: 'job not found',
        empty: 'request failed (quota_exceeded)',
        emptyNoKind: '[object Object]',
        noMessage: 'request failed (internal_error)',
        missing: 'unknown error',
      },
    ],
    [
      'general',
      errorText.general,
      {
        text: rejections.text,
        message: 'job not found',
        empty: '',
        emptyNoKind: '',
        noMessage: '{"kind":"internal_error","status":500}',
        missing: 'undefined',
      },
    ],
    [
      'node',
      errorText.node,
      {
        text: rejections.text,
        message: 'job not found',
        empty: '[object Object]',
        emptyNoKind: '[object Object]',
        noMessage: '[object Object]',
        missing: 'unknown error',
      },
    ],
    [
      'settings',
      errorText.settings,
      {
        text: rejections.text,
        message: 'job not found',
        empty: '',
        emptyNoKind: '',
        noMessage: '[object Object]',
        missing: 'undefined',
      },
    ],
  ])('%s reads each kind of rejection its own way', (_group, read, expected) => {
    const got = Object.fromEntries(Object.entries(rejections).map(([name, value]) => [name, read(value)]));
    expect(got).toEqual(expected);
  });

  it.each([
    ['an error the console threw', new Error('database is locked'), 'database is locked'],
    ['null', null, 'unknown error'],
    ['a number', 42, '42'],
  ])('the chat and node readings show %s', (_name, value, text) => {
    expect(errorText.chat(value)).toBe(text);
    expect(errorText.node(value)).toBe(text);
  });

  it('general falls back to plain text for an object JSON cannot write', () => {
    const cyclic: Record<string, unknown> = { kind: 'x' };
    cyclic.self = cyclic;
    expect(errorText.general(cyclic)).toBe('[object Object]');
  });
});

describe('readCommandError', () => {
  it('gives the quota of a quota rejection with its message', () => {
    const rejection = commandError('quota_exceeded', 'daily job quota used up', { quota });
    expect(readCommandError(rejection)).toEqual({ message: 'daily job quota used up', quota });
  });

  it.each([
    ['a text', 'boom'],
    ['an object without a quota', commandError('unauthorized', 'sign in')],
    ['a quota that is not an object', { message: 'x', quota: 'free' }],
  ])('gives no quota for %s', (_name, value) => {
    expect(readCommandError(value).quota).toBeNull();
  });
});

describe('isSignInRequired', () => {
  it.each([
    ['kind unauthorized', commandError('unauthorized', 'token expired'), true],
    ['status 401 under another kind', { kind: 'forbidden', message: 'x', status: 401 }, true],
    [
      'a call sent without credentials',
      commandError('not_found', 'no session ["auth":"none" (no stored gateway session)]'),
      true,
    ],
    ['another rejection', commandError('not_found', 'job not found'), false],
    ['a text naming unauthorized', 'unauthorized', false],
    ['nothing', undefined, false],
  ])('%s → %s', (_name, value, expected) => {
    expect(isSignInRequired(value)).toBe(expected);
  });
});

describe('recoveryFor', () => {
  it.each([
    ['quota and 401 in one rejection: top-up wins', { kind: 'quota_exceeded', message: 'quota', status: 401 }, 'topup'],
    ['a 402 in the message', { message: 'gateway said 402' }, 'topup'],
    ['payment required', { message: 'Payment Required' }, 'topup'],
    ['payment_required as kind', { kind: 'payment_required', message: '' }, 'topup'],
    ['insufficient credit', { message: 'Insufficient credit balance' }, 'topup'],
    ['unauthorized', commandError('unauthorized', 'token expired'), 'renew'],
    ['a 401 status alone', { kind: 'x', message: '', status: 401 }, 'renew'],
    ['4020 is not a 402', { message: 'code 4020' }, null],
    ['4010 is not a 401', { message: 'code 4010' }, null],
    ['another failure', commandError('job_timeout', 'job timed out'), null],
    ['a text', 'quota', null],
    ['an array', ['quota'], null],
    ['nothing', null, null],
  ])('%s', (_name, value, expected) => {
    expect(recoveryFor(value)).toBe(expected);
  });
});

describe('isAuthFailureText', () => {
  it.each([
    ['Unauthorized', true],
    ['no stored gateway session', true],
    ['your Gateway Session has expired', true],
    ['no gateway session — sign in first', true],
    ['Please SIGN IN FIRST', true],
    ['job timed out', false],
  ])('%j → %s', (text, expected) => {
    expect(isAuthFailureText(text)).toBe(expected);
  });
});
