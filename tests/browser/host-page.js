// What the test pages share: the software key's key XML, the report of a result to the
// page's own server (/result) and a command as pages send it to their service.

// dllname is base64 of "libsoftkey.so", the library name the software key's devices answer for.
const keyXml = '<authinfo><liblist><lib type="SKF" version="1" dllname="bGlic29mdGtleS5zbw==">' +
  '<algid val="SHA256" sm2_hashalg="SM3"/></lib></liblist></authinfo>';

async function report(name, value) {
  await fetch('/result', {method: 'POST', body: encodeURIComponent(name) + '=' + encodeURIComponent(String(value))});
}

// The service's address, as the public listener at `publicUrl` answers "QueryService".
async function queryService(publicUrl) {
  const query = await fetch(publicUrl, {method: 'POST', body: 'QueryService'});
  return await query.text();
}

// A command as pages send it: "name:{json}" with a JSON content type, so the preflight runs.
async function command(service, name, params) {
  const reply = await fetch(service, {
    method: 'POST',
    headers: {'Content-Type': 'application/json'},
    body: name + ':' + JSON.stringify(params)
  });
  return (await reply.json()).value;
}
