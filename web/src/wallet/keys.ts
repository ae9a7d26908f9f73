// The one rule for a private key as the user types or pastes it.

/** 64 hexadecimal digits, optionally after a lower-case "0x"; blanks around the text are allowed. */
export const isPrivateKeyText = (text: string): boolean => /^(0x)?[0-9a-fA-F]{64}$/.test(text.trim());
