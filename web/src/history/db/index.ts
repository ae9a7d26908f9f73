// The console's local chat database: the one page-wide instance and its records.
export { ChatDatabase, chatDatabase, DATABASE, SEARCH_LIMIT, type UserScopeListener } from './database';
export type { Conversation, ConversationRow, Message, NewMessage, Role } from './records';
