// A small HTTP server for the cloud-transfer tests, benchmarks and the end-to-end run. It
// listens on 127.0.0.1 on a free port, prints "PORT <n>" once listening, and appends one JSON
// line per request to the record file: method, url, raw headers in the order received, body
// length and SHA-256 (and, for bodies up to 1 MB, the body itself in Base64).
//
//   node transfer_server.js <record file> <body file>
//
// Answers, by path (a "/status/<n>" anywhere in the path sets the status of the plain answers):
//   /body          the body file, with Content-Length
//   /chunked       the body file, chunked (no length)
//   /cut           Content-Length of the whole file, half of it, then the connection is dropped
//   /cut-chunked   half of the file chunked, then the connection is dropped
//   /redirect      302 to /body
//   anything else  a short text, with the status named in the path (200 by default)
'use strict';
const http = require('http');
const fs = require('fs');
const crypto = require('crypto');

const [recordFile, bodyFile] = process.argv.slice(2);
const keepLimit = 1 << 20;

function record(req, length, digest, kept) {
  const entry = { method: req.method, url: req.url, rawHeaders: req.rawHeaders, bodyLength: length, bodySha256: digest };
  if (kept) entry.body = kept.toString('base64');
  fs.appendFileSync(recordFile, JSON.stringify(entry) + '\n');
}

function sendHalfAndDrop(res, headers) {
  const data = fs.readFileSync(bodyFile);
  res.writeHead(200, headers(data.length));
  res.write(data.subarray(0, data.length >> 1), () => setTimeout(() => res.socket.destroy(), 50));
}

function answer(req, res) {
  const path = req.url.split('?')[0];
  const status = /\/status\/(\d{3})/.exec(path);

  if (path === '/body' || path === '/chunked') {
    const headers = { 'Content-Type': 'application/octet-stream' };
    if (path === '/body') headers['Content-Length'] = fs.statSync(bodyFile).size;
    res.writeHead(200, headers);
    fs.createReadStream(bodyFile, { highWaterMark: 1 << 20 }).pipe(res);
  } else if (path === '/cut') {
    sendHalfAndDrop(res, (n) => ({ 'Content-Length': n }));
  } else if (path === '/cut-chunked') {
    sendHalfAndDrop(res, () => ({}));
  } else if (path === '/redirect') {
    res.writeHead(302, { Location: '/body' });
    res.end();
  } else {
    const code = status ? Number(status[1]) : 200;
    res.writeHead(code, { 'Content-Type': 'text/html' });
    res.end('<html><body>answer ' + code + ' from the test server</body></html>');
  }
}

const server = http.createServer((req, res) => {
  const hash = crypto.createHash('sha256');
  const chunks = [];
  let length = 0;
  req.on('data', (chunk) => {
    length += chunk.length;
    hash.update(chunk);
    if (length <= keepLimit) chunks.push(chunk);
  });
  req.on('end', () => {
    record(req, length, hash.digest('hex'), length <= keepLimit ? Buffer.concat(chunks) : null);
    answer(req, res);
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write('PORT ' + server.address().port + '\n');
});
process.on('SIGTERM', () => process.exit(0));

// Never outlive the test that started it, even when that test is killed.
const parent = process.ppid;
setInterval(() => { if (process.ppid !== parent) process.exit(0); }, 500).unref();
