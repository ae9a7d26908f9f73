// Reads the console's command wrappers out of the bridge's TypeScript sources,
// so that the contract checks call exactly what the console calls: every
// `invoke('<command>', { <keys> })` in the bridge, with a sample value for each
// key made from the key's TypeScript type (and its name, where the native
// reader checks the text's form).
//
// A call the reader cannot take apart (a command name that is not a literal,
// arguments that are not a plain object literal) is an error, not a skip:
// otherwise a new wrapper written that way would slip past the checks.
import { createRequire } from 'node:module';
import { readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
export const WEB_DIR = fileURLToPath(new URL('../../web/', import.meta.url));
const ts = require(join(WEB_DIR, 'node_modules', 'typescript'));

/** Marks an argument typed only as `object` until a shape is found for it. */
const UNSHAPED = Symbol('unshaped object');

/** What stands in a channel argument: the form a `Channel` takes when the console sends it. */
export const CHANNEL_SAMPLE = '__CHANNEL__:7';

/** The bridge's TypeScript files (not declaration files). */
export function bridgeFiles(dir = join(WEB_DIR, 'src', 'bridge')) {
  return readdirSync(dir)
    .filter((name) => name.endsWith('.ts') && !name.endsWith('.d.ts'))
    .sort()
    .map((name) => join(dir, name));
}

// Texts whose form the native readers check, by argument name. The address of
// anything the program would reach is a loopback port where nothing listens,
// so a command fails there for a peer reason, never reaching past this machine.
const TEXT_BY_NAME = [
  [/url$/i, (ctx) => ctx.deadUrl],
  [/hash$/i, () => '0x' + 'ab'.repeat(32)],
  [/address$/i, () => '0x' + '11'.repeat(20)],
  [/^hex$|key$/i, () => '0x' + '4c'.repeat(32)],
  [/wei|decimal/i, () => '1'],
  [/^bodyjson$/i, () => JSON.stringify({ model: 'test-model', messages: [{ role: 'user', content: 'hi' }], stream: true })],
  [/json$/i, () => '{}'],
  [/^db$/i, () => 'sqlite:velmora-desktop.db'],
  [/^query$/i, () => 'SELECT 1'],
];

function sampleText(name, ctx) {
  for (const [pattern, make] of TEXT_BY_NAME) if (pattern.test(name)) return make(ctx);
  return 'sample';
}

const NUMBER_BY_NAME = [[/^(limit|n)$/i, 10]];

function sampleNumber(name) {
  for (const [pattern, value] of NUMBER_BY_NAME) if (pattern.test(name)) return value;
  return 1;
}

const { TypeFlags } = ts;

/** A value the native reader of an argument `name` of type `type` takes. */
function sample(type, name, ctx, depth = 0) {
  const { checker } = ctx;
  if (depth > 6) return null;
  const symbolName = type.getSymbol()?.getName();
  if (symbolName === 'Channel') return CHANNEL_SAMPLE;
  if (type.isUnion()) {
    const present = type.types.filter((t) => !(t.flags & (TypeFlags.Null | TypeFlags.Undefined | TypeFlags.Void)));
    if (present.length === 0) return null;
    // `true | false` is boolean; other literal unions give their first literal.
    if (present.every((t) => t.flags & TypeFlags.BooleanLiteral)) return true;
    return sample(present[0], name, ctx, depth + 1);
  }
  if (type.isStringLiteral()) return type.value;
  if (type.isNumberLiteral()) return type.value;
  if (type.flags & TypeFlags.BooleanLiteral) return checker.typeToString(type) === 'true';
  if (type.flags & TypeFlags.StringLike) return sampleText(name, ctx);
  if (type.flags & TypeFlags.NumberLike) return sampleNumber(name);
  if (type.flags & TypeFlags.BooleanLike) return true;
  if (type.flags & (TypeFlags.Null | TypeFlags.Undefined | TypeFlags.Void)) return null;
  if (type.flags & (TypeFlags.Unknown | TypeFlags.Any)) return null;
  // Only `object`: the shape comes from a same-named argument elsewhere (see bridgeCalls).
  if (type.flags & TypeFlags.NonPrimitive) return UNSHAPED;
  if (checker.isArrayType(type)) {
    const [element] = checker.getTypeArguments(type);
    const value = element ? sample(element, name, ctx, depth + 1) : null;
    return value === null ? [] : [value];
  }
  if (type.flags & TypeFlags.Object) {
    const value = {};
    for (const property of checker.getPropertiesOfType(type)) {
      if (property.flags & ts.SymbolFlags.Optional) continue;
      if (property.flags & ts.SymbolFlags.Method) continue;
      const declaration = property.valueDeclaration ?? property.declarations?.[0];
      if (!declaration) continue;
      const memberType = checker.getTypeOfSymbolAtLocation(property, declaration);
      value[property.getName()] = sample(memberType, property.getName(), ctx, depth + 1);
    }
    return value;
  }
  return null;
}

/** The exported name a call sits in, for messages. */
function enclosingName(node) {
  for (let n = node.parent; n; n = n.parent) {
    if ((ts.isFunctionDeclaration(n) || ts.isClassDeclaration(n) || ts.isMethodDeclaration(n)) && n.name) {
      const method = ts.isMethodDeclaration(n) ? n.name.getText() : null;
      if (method) {
        const owner = enclosingName(n);
        return owner ? `${owner}.${method}` : method;
      }
      return n.name.getText();
    }
    if (ts.isVariableDeclaration(n) && ts.isIdentifier(n.name) && n.initializer &&
        (ts.isArrowFunction(n.initializer) || ts.isFunctionExpression(n.initializer))) {
      return n.name.text;
    }
  }
  return null;
}

/**
 * Every `invoke` call of the bridge: [{ command, keys, args, wrapper, where }],
 * one entry per command and key set, in source order. `deadUrl` is the
 * address given to URL arguments.
 */
export function bridgeCalls({ files = bridgeFiles(), deadUrl = 'http://127.0.0.1:9' } = {}) {
  const program = ts.createProgram(files, {
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    lib: ['lib.es2022.d.ts', 'lib.dom.d.ts'],
    strict: true,
    noEmit: true,
    skipLibCheck: true,
    types: [],
  });
  const checker = program.getTypeChecker();
  const ctx = { checker, deadUrl };
  const calls = [];
  const seen = new Set();
  const problems = [];

  for (const file of files) {
    const source = program.getSourceFile(file);
    const visit = (node) => {
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === 'invoke') {
        const { line } = source.getLineAndCharacterOfPosition(node.getStart(source));
        const where = `${relative(WEB_DIR, file)}:${line + 1}`;
        const [nameArg, argsArg] = node.arguments;
        if (!nameArg || !ts.isStringLiteralLike(nameArg)) {
          problems.push(`${where}: the command name is not a string literal`);
        } else if (argsArg && !ts.isObjectLiteralExpression(argsArg)) {
          problems.push(`${where}: the arguments of ${nameArg.text} are not an object literal`);
        } else {
          const args = {};
          for (const property of argsArg?.properties ?? []) {
            if (!(ts.isPropertyAssignment(property) || ts.isShorthandPropertyAssignment(property)) ||
                ts.isComputedPropertyName(property.name)) {
              problems.push(`${where}: an argument of ${nameArg.text} is not a plain key`);
              continue;
            }
            const key = property.name.text;
            const type = ts.isShorthandPropertyAssignment(property)
              ? checker.getTypeOfSymbolAtLocation(checker.getShorthandAssignmentValueSymbol(property), property)
              : checker.getTypeAtLocation(property.initializer);
            args[key] = sample(type, key, ctx);
          }
          const keys = Object.keys(args);
          const identity = `${nameArg.text} ${keys.join(',')}`;
          if (!seen.has(identity)) {
            seen.add(identity);
            calls.push({ command: nameArg.text, keys, args, wrapper: enclosingName(node), where });
          }
        }
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  if (problems.length) throw new Error(`cannot read the bridge's calls:\n${problems.join('\n')}`);
  // An argument typed only as `object` (the node settings the console saves)
  // takes the shape of a same-named argument with a declared type (the
  // settings the node starts with); with none, an empty object.
  const shaped = new Map();
  for (const call of calls) {
    for (const [key, value] of Object.entries(call.args)) {
      if (value !== UNSHAPED && value && typeof value === 'object' && !Array.isArray(value) && !shaped.has(key)) {
        shaped.set(key, value);
      }
    }
  }
  for (const call of calls) {
    for (const [key, value] of Object.entries(call.args)) {
      if (value === UNSHAPED) call.args[key] = structuredClone(shaped.get(key) ?? {});
    }
  }
  return calls;
}

/** Whether a command is one of the shell's facility commands rather than the program's own. */
export const isFacility = (command) => command.startsWith('plugin:');

/**
 * Why a rejection shows that the call itself was wrong — an argument the
 * reader refused, or a command nobody answers — or null when it is not such
 * a rejection (a peer, a missing wallet, a refused state are all fine here).
 */
export function contractFault(command, rejection) {
  const text = typeof rejection === 'string' ? rejection : JSON.stringify(rejection);
  if (/invalid args `[^`]*` for command `/.test(text)) return `an argument was refused: ${text}`;
  if (text.includes(`Command ${command} not found`)) return `the command is unknown: ${text}`;
  return null;
}
