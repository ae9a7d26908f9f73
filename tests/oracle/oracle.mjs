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
//   {"op":"encodeRlp", "item"}                      -> "0x…" (item: "0x…" bytes or an array of items)
//   {"op":"signTransaction", "key", "tx"}           -> {"raw", "unsignedHash", "hash"}
//   {"op":"parseTransaction", "raw"}                -> the fields (below)
//   {"op":"bench", "kind":"personal"|"typed"|"transaction", "key", "count", ...}
//                                                   -> {"count", "seconds", "perSecond"}
//
// A transaction "tx" is {"type": 2|0, "chainId", "nonce", "gasLimit", "to",
// "value", "data", "maxPriorityFeePerGas", "maxFeePerGas" | "gasPrice"}, the
// integers as decimal text (nonce a JSON number: ethers keeps it in a double),
// "to" an address or null, "data" "0x…" hexadecimal. The parsed fields come
// back in the same form, with "from" (EIP-55), "hash" and the fee fields that
// do not apply to the type as null.
import { createInterface } from "node:readline";
import {
  Wallet, SigningKey, Transaction, TypedDataEncoder, encodeRlp, hashMessage, getBytes, recoverAddress, toUtf8Bytes,
} from "ethers";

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

function decimal(value) {
  return value == null ? null : value.toString();
}

function parseTransaction(raw) {
  const tx = Transaction.from(raw);
  return {
    type: tx.type, from: tx.from, to: tx.to, data: tx.data, chainId: decimal(tx.chainId), nonce: tx.nonce,
    gasLimit: decimal(tx.gasLimit), value: decimal(tx.value), gasPrice: decimal(tx.type === 2 ? null : tx.gasPrice),
    maxPriorityFeePerGas: decimal(tx.type === 2 ? tx.maxPriorityFeePerGas : null),
    maxFeePerGas: decimal(tx.type === 2 ? tx.maxFeePerGas : null),
    accessList: tx.type === 2 ? tx.accessList.length : null, hash: tx.hash,
  };
}

async function signTransaction(key, tx) {
  const raw = await new Wallet("0x" + key).signTransaction(tx);
  return { raw, unsignedHash: Transaction.from(tx).unsignedHash, hash: Transaction.from(raw).hash };
}

function bench(req) {
  const key = new SigningKey("0x" + req.key);
  const count = req.count;
  let sign;
  if (req.kind === "personal") {
    const bytes = messageBytes(req);
    sign = () => key.sign(hashMessage(bytes)).serialized;
  } else if (req.kind === "transaction") {
    // What Wallet.signTransaction does once the addresses are resolved,
    // without its promise: build, sign the unsigned hash, serialise, hash.
    sign = () => {
      const tx = Transaction.from(req.tx);
      tx.signature = key.sign(tx.unsignedHash);
      return tx.hash;
    };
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

async function answer(req) {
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
    case "encodeRlp":
      return encodeRlp(req.item);
    case "signTransaction":
      return signTransaction(req.key, req.tx);
    case "parseTransaction":
      return parseTransaction(req.raw);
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
    reply = { ok: await answer(JSON.parse(line)) };
  } catch (e) {
    reply = { err: String(e && e.message ? e.message : e) };
  }
  process.stdout.write(JSON.stringify(reply) + "\n");
}
