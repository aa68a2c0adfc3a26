<?php
// Router of PHP's development server: "/download.php" runs the batch script, every other address is a
// file of the release tree, served by the development server itself.

declare(strict_types=1);

// Requests answered here are missing from the server's own log: add them in its format.
function log_answered_here(): void
{
    register_shutdown_function(static function (): void {
        error_log(sprintf('%s:%s [%d]: %s %s', $_SERVER['REMOTE_ADDR'] ?? '', $_SERVER['REMOTE_PORT'] ?? '',
            (int)http_response_code(), $_SERVER['REQUEST_METHOD'] ?? '', $_SERVER['REQUEST_URI'] ?? ''));
    });
}

$path = rawurldecode((string)parse_url($_SERVER['REQUEST_URI'] ?? '/', PHP_URL_PATH));
if ($path === '/download.php') {
    log_answered_here();
    require __DIR__ . '/download.php';
    return true;
}
// Nothing outside the release and no scripts: the tree is static data only.
if (str_contains($path, "\0") || preg_match('#(^|/)\.\.(/|$)#', $path) === 1 || str_ends_with($path, '.php')) {
    log_answered_here();
    http_response_code(404);
    header('Content-Type: text/plain; charset=utf-8');
    echo "Not found\n";
    return true;
}
return false;
