// Runs a WASI module under Node's WASI, as CTest's emulator: standard
// input, output and error are Node's own, the arguments follow the module,
// and the environment is passed as it is. Exits with the module's status.
//
//   node --no-warnings wasi-run.mjs MODULE [ARG...]
import { readFile } from 'node:fs/promises';
import process from 'node:process';
import { WASI } from 'node:wasi';

const [module, ...args] = process.argv.slice(2);
const wasi = new WASI({
    version: 'preview1',
    args: [module, ...args],
    env: process.env,
    returnOnExit: true,
});
const instance = await WebAssembly.instantiate(
    await WebAssembly.compile(await readFile(module)),
    { wasi_snapshot_preview1: wasi.wasiImport });
process.exitCode = wasi.start(instance);
