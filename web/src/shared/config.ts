// Values fixed when the program is built (CMake cache variables of the same
// names, handed to Vite as constants).

declare const __VELMORA_CHAT_URL__: string;
declare const __VELMORA_DEFAULT_GATEWAY_URL__: string;

/** The chat service's base URL, an origin without a trailing slash; empty switches history sync off. */
export const APP_CHAT_URL: string = __VELMORA_CHAT_URL__;

/** The network's gateway the native side uses unless told otherwise. */
export const DEFAULT_GATEWAY_URL: string = __VELMORA_DEFAULT_GATEWAY_URL__;

/** The host of a URL ("" when it is empty or not a URL), for subtitles and links. */
export function hostOf(url: string): string {
  try {
    return url ? new URL(url).host : '';
  } catch {
    return '';
  }
}
