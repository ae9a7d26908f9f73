// An independent signer for the C++ signing tests and the signing bench:
// ethers v6 answers the same questions the crypto module answers, so the
// tests compare byte for byte against a second implementation instead of
// against values the module produced itself.
//
// Input: one JSON request per line on standard input. Output: one JSON line
// per request, in order: {"ok": <answer>} or {"err": "<text>"}.
//
// Requests ("key" is 64 hex digits; "message" is text, or "messageHex" bytes):
//   {"op":"address", "key"}                         -> "0x…" (EIP-55)
//   {"op":"hashMessage", "message"|"messageHex"}    -> "0x…" digest
//   {"op":"signMessage", "key", "message"|"messageHex"} -> "0x…" 130 hex
//   {"op":"hashTypedData", "typed"}                 -> "0x…" digest
//   {"op":"signTypedData", "key", "typed"}          -> "0x…" 130 hex
//   {"op":"recover", "digest", "signature"}         -> "0x…" (EIP-55)
//   {"op":"bench", "kind":"personal"|"typed", "key", "count", ...}
//                                                   -> {"count", "seconds", "perSecond"}
import { createInterface } from "node:readline";
import { Wallet, SigningKey, TypedDataEncoder, hashMessage, getBytes, recoverAddress, toUtf8Bytes } from "ethers";

function messageBytes(req) {
  if (typeof req.messageHex === "string") return getBytes(req.messageHex);
  return toUtf8Bytes(req.message);
}

// ethers wants the domain type left out of `types`; it derives it from the
// domain's members.
function typedParts(typed) {
  const types = { ...typed.types };
  delete types.EIP712Domain;
  return { domain: typed.domain, types, message: typed.message, primaryType: typed.primaryType };
}

function hashTyped(typed) {
  const { domain, types, message, primaryType } = typedParts(typed);
  const encoder = TypedDataEncoder.from(types);
  if (encoder.primaryType !== primaryType) throw new Error(`primary type ${encoder.primaryType}, expected ${primaryType}`);
  return TypedDataEncoder.hash(domain, types, message);
}

function signTyped(key, typed) {
  const digest = hashTyped(typed);
  return new SigningKey("0x" + key).sign(digest).serialized;
}

function bench(req) {
  const key = new SigningKey("0x" + req.key);
  const count = req.count;
  let sign;
  if (req.kind === "personal") {
    const bytes = messageBytes(req);
    sign = () => key.sign(hashMessage(bytes)).serialized;
  } else {
    const typed = req.typed;
    sign = () => signTyped(req.key, typed);
  }
  for (let i = 0; i < Math.min(100, count); i++) sign();   // warm-up
  const start = process.hrtime.bigint();
  for (let i = 0; i < count; i++) sign();
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { count, seconds, perSecond: count / seconds };
}

function answer(req) {
  switch (req.op) {
    case "address":
      return new Wallet("0x" + req.key).address;
    case "hashMessage":
      return hashMessage(messageBytes(req));
    case "signMessage":
      return new SigningKey("0x" + req.key).sign(hashMessage(messageBytes(req))).serialized;
    case "hashTypedData":
      return hashTyped(req.typed);
    case "signTypedData":
      return signTyped(req.key, req.typed);
    case "recover":
      return recoverAddress(req.digest, req.signature);
    case "bench":
      return bench(req);
    default:
      throw new Error(`unknown op ${req.op}`);
  }
}

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
for await (const line of lines) {
  if (line.trim() === "") continue;
  let reply;
  try {
    reply = { ok: answer(JSON.parse(line)) };
  } catch (e) {
    reply = { err: String(e && e.message ? e.message : e) };
  }
  process.stdout.write(JSON.stringify(reply) + "\n");
}
