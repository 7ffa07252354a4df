// libgit2, opened and started on the first use of a site's history
// (base/LazyLibrary.h): requests that never read or write history neither map
// it (with its TLS, SSH and Kerberos libraries) nor run git_libgit2_init, which
// with Debian's mbedTLS build parses the system's CA bundle although the
// server never speaks TLS through libgit2. Every libgit2 function the server
// calls is listed here once; call it as git().git_tree_lookup(...).
#ifndef ZV_SERVER_GITLIBRARY_H
#define ZV_SERVER_GITLIBRARY_H

#include <git2.h>
#include <git2/sys/odb_backend.h>

#include <string>

#include "server/base/LazyLibrary.h"

// clang-format off
#define ZV_GIT_FUNCTIONS(X)                                                                     \
  X(git_libgit2_init) X(git_libgit2_opts) X(git_error_last)                                     \
  X(git_repository_init_options_init) X(git_repository_init_ext) X(git_repository_open_bare)    \
  X(git_repository_free) X(git_repository_odb) X(git_reference_name_to_id)                      \
  X(git_oid_cpy) X(git_oid_equal) X(git_oid_fromstr) X(git_oid_tostr)                           \
  X(git_odb_free) X(git_odb_hash) X(git_odb_read_header) X(git_odb_init_backend)                \
  X(git_odb_add_backend) X(git_object_string2type)                                              \
  X(git_blob_create_from_buffer) X(git_blob_data_is_binary) X(git_blob_free)                    \
  X(git_blob_lookup) X(git_blob_rawcontent) X(git_blob_rawsize)                                 \
  X(git_commit_author) X(git_commit_create) X(git_commit_free) X(git_commit_lookup)             \
  X(git_commit_message) X(git_commit_parent) X(git_commit_parentcount) X(git_commit_tree)       \
  X(git_commit_tree_id) X(git_graph_descendant_of)                                              \
  X(git_revwalk_new) X(git_revwalk_free) X(git_revwalk_hide) X(git_revwalk_next)                \
  X(git_revwalk_push) X(git_revwalk_simplify_first_parent) X(git_revwalk_sorting)               \
  X(git_signature_new) X(git_signature_free)                                                    \
  X(git_tree_lookup) X(git_tree_free) X(git_tree_walk) X(git_tree_entrycount)                   \
  X(git_tree_entry_byindex) X(git_tree_entry_byname) X(git_tree_entry_filemode)                 \
  X(git_tree_entry_id) X(git_tree_entry_name) X(git_tree_entry_type)                            \
  X(git_treebuilder_new) X(git_treebuilder_free) X(git_treebuilder_get)                         \
  X(git_treebuilder_insert) X(git_treebuilder_remove) X(git_treebuilder_entrycount)             \
  X(git_treebuilder_write)                                                                      \
  X(git_diff_options_init) X(git_patch_from_buffers) X(git_patch_print) X(git_patch_free)     \
  X(git_remote_create_anonymous) X(git_remote_free) X(git_fetch_options_init) X(git_remote_fetch) \
  X(git_commit_parent_id) X(git_odb_backend_one_pack) X(git_odb_backend_pack)                   \
  X(git_odb_exists_ext) X(git_odb_foreach) X(git_odb_new) X(git_odb_refresh)                     \
  X(git_packbuilder_new) X(git_packbuilder_free) X(git_packbuilder_insert_walk)                  \
  X(git_packbuilder_name) X(git_packbuilder_object_count) X(git_packbuilder_write)
// clang-format on

ZV_LAZY_TABLE(GitLibrary, ZV_GIT_FUNCTIONS)

// libgit2, loaded once per process by whichever thread asks first. Check
// failure before calling; SiteHistory starts it (git_libgit2_init) before use.
const GitLibrary& git();

#endif
