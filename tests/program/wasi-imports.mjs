// Fails, naming each, on any import of a WASI module beyond those allowed:
// what its runtime must give it, as Node's own reader of modules lists it.
//
//   node wasi-imports.mjs MODULE ALLOWED...
import { readFile } from 'node:fs/promises';
import process from 'node:process';

const [file, ...allowed] = process.argv.slice(2);
const module = await WebAssembly.compile(await readFile(file));
const extra = WebAssembly.Module.imports(module)
    .filter(i => i.module !== 'wasi_snapshot_preview1' ||
                 i.kind !== 'function' || !allowed.includes(i.name))
    .map(i => `${i.module}.${i.name} (${i.kind})`);
if (extra.length > 0) {
    console.error(`${file} imports beyond ${allowed.join(' ')}: ` +
                  extra.join(', '));
    process.exitCode = 1;
}
