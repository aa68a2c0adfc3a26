<?php
// Router of PHP's development server: "/download.php" runs the batch script, every other address is a
// file of the release tree. The server runs quiet (-q); this router logs one line per request.

declare(strict_types=1);

// One line on standard error, in the server's own format plus the client's User-Agent:
// "[date] ADDRESS:PORT [STATUS]: METHOD TARGET "USER-AGENT"".
function log_request(?int $status = null): void
{
    register_shutdown_function(static function () use ($status): void {
        $agent = addcslashes((string)($_SERVER['HTTP_USER_AGENT'] ?? ''), "\"\\\0..\37\177..\377");
        // Written directly: the quiet server drops error_log() lines too.
        file_put_contents('php://stderr', sprintf("[%s] %s:%s [%d]: %s %s \"%s\"\n", date('D M j H:i:s Y'),
            $_SERVER['REMOTE_ADDR'] ?? '', $_SERVER['REMOTE_PORT'] ?? '', $status ?? (int)http_response_code(),
            $_SERVER['REQUEST_METHOD'] ?? '', $_SERVER['REQUEST_URI'] ?? '', $agent));
    });
}

function not_found(): bool
{
    log_request();
    http_response_code(404);
    header('Content-Type: text/plain; charset=utf-8');
    echo "Not found\n";
    return true;
}

// Sends a file of the release with its caching rule, and one byte range when asked for one ("bytes=A-B",
// "bytes=A-", "bytes=-N"), as nginx does; PHP's own static files carry neither.
function send_file(string $real, string $type, string $cacheControl): bool
{
    $size = (int)filesize($real);
    $start = 0;
    $end = $size - 1;
    $status = 200;
    $range = (string)($_SERVER['HTTP_RANGE'] ?? '');
    if (preg_match('/^bytes=(\d*)-(\d*)$/', $range, $m) === 1 && ($m[1] !== '' || $m[2] !== '')) {
        if ($m[1] === '') {
            $start = max(0, $size - (int)$m[2]);
        } else {
            $start = (int)$m[1];
            if ($m[2] !== '') {
                $end = min((int)$m[2], $size - 1);
            }
        }
        if ($start >= $size || $start > $end) {
            log_request(416);
            http_response_code(416);
            header("Content-Range: bytes */$size");
            header("Cache-Control: $cacheControl");
            return true;
        }
        $status = 206;
    }
    log_request($status);
    http_response_code($status);
    header("Content-Type: $type");
    header("Cache-Control: $cacheControl");
    header('Accept-Ranges: bytes');
    if ($status === 206) {
        header("Content-Range: bytes $start-$end/$size");
    }
    header('Content-Length: ' . ($end - $start + 1));
    if (($_SERVER['REQUEST_METHOD'] ?? 'GET') === 'HEAD') {
        return true;
    }
    $file = fopen($real, 'rb');
    if ($file === false) {
        return true;
    }
    fseek($file, $start);
    for ($left = $end - $start + 1; $left > 0; $left -= strlen($chunk)) {
        $chunk = fread($file, min(1 << 16, $left));
        if ($chunk === false || $chunk === '') {
            break;
        }
        echo $chunk;
    }
    fclose($file);
    return true;
}

$path = rawurldecode((string)parse_url($_SERVER['REQUEST_URI'] ?? '/', PHP_URL_PATH));
if ($path === '/download.php') {
    log_request();
    require __DIR__ . '/download.php';
    return true;
}
// Nothing outside the release and no scripts: the tree is static data only.
if (str_contains($path, "\0") || preg_match('#(^|/)\.\.(/|$)#', $path) === 1 || str_ends_with($path, '.php')) {
    return not_found();
}
// Release content only, as the nginx site: the manifest, its signature, the .bz2 files and the
// content-named packs, indexes and patches in z/, never a version-control folder.
$object = preg_match('#^/z/[0-9a-f]{64}\.(zst|idx|patch)$#', $path) === 1;
if (($path !== '/files.xml' && $path !== '/files.xml.sig' && !str_ends_with($path, '.bz2') && !$object) ||
    preg_match('#(^|/)\.(git|svn|hg)(/|$)#', $path) === 1) {
    return not_found();
}
// A symbolic link inside the release may point outside it: only a file whose resolved path lies below
// the release folder is served, as download.php does.
$root = realpath((string)getenv('VENDARIA_RELEASE_ROOT'));
$real = $root === false ? false : realpath($root . $path);
if ($real === false || !str_starts_with($real, rtrim($root, '/') . '/') || !is_file($real)) {
    return not_found();
}
// A content-named file never changes, so caches keep it; the manifest and its signature must be asked for
// every time.
if ($object) {
    return send_file($real, 'application/octet-stream', 'public, max-age=31536000, immutable');
}
if ($path === '/files.xml' || $path === '/files.xml.sig') {
    return send_file($real, $path === '/files.xml' ? 'application/xml' : 'application/octet-stream', 'no-cache');
}
// The server sends the file itself.
log_request(200);
return false;
