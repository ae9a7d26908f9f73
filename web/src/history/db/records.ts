// The records the local database hands to its callers, read from rows keyed
// by column name as the SQL facility answers them.

export type Role = 'system' | 'user' | 'assistant';

export interface Conversation {
  id: string;
  title: string;
  model: string | null;
  /** Unix milliseconds; 0 when the row has none. */
  createdAt: number;
  updatedAt: number;
}

export interface Message {
  id: string;
  role: Role;
  content: string;
  /** Left out when the row has none. */
  model?: string;
  /** Unix milliseconds; 0 when the row has none. */
  createdAt: number;
  /** Decimal wei text; null when the row has none. */
  costWeiEstimated?: string | null;
}

/** A message as inserted, with its conversation. */
export interface NewMessage extends Message {
  conversationId: string;
}

/** A search hit exactly as the facility gives it: the columns' own names. */
export interface ConversationRow {
  id: string;
  title: string;
  model: string | null;
  created_at: number | null;
  updated_at: number | null;
}

export type Row = Record<string, unknown>;

const time = (value: unknown): number => (typeof value === 'number' ? value : 0);

export function readConversation(row: Row): Conversation {
  return {
    id: row.id as string,
    title: row.title as string,
    model: (row.model as string | null | undefined) ?? null,
    createdAt: time(row.created_at),
    updatedAt: time(row.updated_at),
  };
}

export function readMessage(row: Row): Message {
  return {
    id: row.id as string,
    role: row.role as Role,
    content: row.content as string,
    ...(row.model === null || row.model === undefined ? {} : { model: row.model as string }),
    createdAt: time(row.created_at),
    costWeiEstimated: (row.cost_wei_estimated as string | null | undefined) ?? null,
  };
}
