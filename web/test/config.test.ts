import { describe, expect, it } from 'vitest';
import { APP_CHAT_URL, DEFAULT_GATEWAY_URL, hostOf } from '../src/shared/config';

describe('build-time settings', () => {
  it('carry the shipped defaults into a plain test build', () => {
    expect(APP_CHAT_URL).toBe('https://chat.velmora.ai');
    expect(DEFAULT_GATEWAY_URL).toBe('https://gateway.velmora.ai');
  });

  it.each([
    ['https://gateway.velmora.ai', 'gateway.velmora.ai'],
    ['http://127.0.0.1:8080/x', '127.0.0.1:8080'],
    ['', ''],
    ['not a url', ''],
  ])('hostOf(%j) is %j', (url, host) => expect(hostOf(url)).toBe(host));
});
