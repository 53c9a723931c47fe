// Checks answers of korvexd against the JSON schemas the API's description gives them:
//   node responses-match.mjs NPM_DIR DOCUMENT ANSWERS
// ANSWERS is a JSON array of {"path", "method", "status", "type", "body"}, path as the
// description names it ("/api/v1/scenes/{name}"), type the answer's media type (null without a
// body), body its JSON (null for another type). Each status must be described for its path and
// method, with the answer's media type; a JSON body must fit its schema. Prints each mismatch;
// exits 1 when there is one.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [npmDir, documentFile, answersFile] = process.argv.slice(2);
const require = createRequire(join(npmDir, 'node_modules', 'index.js'));
const Ajv2020 = require('ajv/dist/2020').default;
const addFormats = require('ajv-formats');

const document = JSON.parse(readFileSync(documentFile, 'utf8'));
const answers = JSON.parse(readFileSync(answersFile, 'utf8'));
// The description as a schema of its own, so that its "#/components/..." references resolve.
const ajv = new Ajv2020({ strict: false, allErrors: true });
addFormats(ajv);
ajv.addSchema({ ...document, $id: 'korvex' });

const pointer = parts => parts.map(p => String(p).replaceAll('~', '~0').replaceAll('/', '~1'))
  .join('/');

let failed = 0;
for (const answer of answers) {
  const where = `${answer.method.toUpperCase()} ${answer.path} ${answer.status}`;
  let response = document.paths[answer.path]?.[answer.method]?.responses?.[answer.status];
  const at = ['paths', answer.path, answer.method, 'responses', answer.status];
  if (response?.$ref) {
    const name = response.$ref.split('/').pop();
    response = document.components.responses[name];
    at.splice(0, at.length, 'components', 'responses', name);
  }
  if (!response) {
    console.log(`${where}: the description has no such status for it`);
    failed++;
    continue;
  }
  const types = Object.keys(response.content ?? {});
  if (answer.type === null ? types.length !== 0 : !types.includes(answer.type)) {
    console.log(`${where}: answered ${answer.type ?? 'without a body'}, described ` +
      `${types.join(', ') || 'without a body'}`);
    failed++;
    continue;
  }
  if (answer.type !== 'application/json') {
    console.log(`${where}: as described`);
    continue;
  }
  const validate = ajv.compile({
    $ref: `korvex#/${pointer([...at, 'content', 'application/json', 'schema'])}`,
  });
  if (validate(answer.body)) {
    console.log(`${where}: as described`);
  } else {
    console.log(`${where}: ${JSON.stringify(answer.body)}\n  ${ajv.errorsText(validate.errors)}`);
    failed++;
  }
}
process.exit(failed ? 1 : 0);
