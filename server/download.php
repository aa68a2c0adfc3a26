<?php
// Batch download: the POST field "files" holds a bzip2-compressed list of names joined by "*", each a
// manifest path (with '\') followed by ".bz2". The reply is the stored .bz2 of every name, one after
// another. A name that cannot be served ends the reply with "Missing " and that name, which the
// launcher recognises as text where it expected the next bzip2 stream.

declare(strict_types=1);

function release_root(): string
{
    // A web server passes the setting as a FastCGI parameter, the development server as an
    // environment variable; a config file beside the script serves hosts that offer neither.
    $root = $_SERVER['VENDARIA_RELEASE_ROOT'] ?? getenv('VENDARIA_RELEASE_ROOT');
    if (!is_string($root) || $root === '') {
        $config = __DIR__ . '/download.ini';
        if (is_file($config)) {
            $settings = parse_ini_file($config);
            $root = is_array($settings) ? (string)($settings['release_root'] ?? '') : '';
        }
    }
    if (!is_string($root) || $root === '') {
        $root = __DIR__;
    }
    $real = realpath($root);
    return $real === false ? '' : rtrim($real, '/');
}

function fail(int $status, string $text): never
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    echo $text, "\n";
    exit;
}

// The file on disk for a requested name, or null when the name is not one the release can hold.
function resolve(string $root, string $name): ?string
{
    if ($name === '' || !str_ends_with($name, '.bz2') || str_contains($name, "\0")) {
        return null;
    }
    $relative = str_replace('\\', '/', $name);
    if ($relative[0] === '/' || preg_match('/^[A-Za-z]:/', $relative) === 1) {
        return null;
    }
    foreach (explode('/', $relative) as $component) {
        if ($component === '' || $component === '.' || $component === '..') {
            return null;
        }
    }
    // A symbolic link inside the release may still point outside it.
    $real = realpath($root . '/' . $relative);
    if ($real === false || !str_starts_with($real, $root . '/') || !is_file($real)) {
        return null;
    }
    return $real;
}

if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
    header('Allow: POST');
    fail(405, 'Only POST is accepted');
}
$compressed = $_POST['files'] ?? null;
if (!is_string($compressed) || $compressed === '') {
    fail(400, 'Missing file list');
}
$list = bzdecompress($compressed);
if (!is_string($list) || $list === '') {
    fail(400, 'File list is not valid bzip2 data');
}
$root = release_root();
if ($root === '') {
    fail(500, 'Release folder not found');
}

header('Content-Type: application/octet-stream');
header('X-Accel-Buffering: no');
while (ob_get_level() > 0) {
    ob_end_flush();
}

foreach (explode('*', $list) as $name) {
    $path = resolve($root, $name);
    $handle = $path === null ? false : fopen($path, 'rb');
    if ($handle === false) {
        // One write: the launcher keeps only the chunk in which the text begins.
        echo 'Missing ' . $name;
        exit;
    }
    // Copies in small blocks: a file is never held in memory.
    fpassthru($handle);
    fclose($handle);
    flush();
}
